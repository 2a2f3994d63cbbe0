#pragma once

#include <vdr/util/glyph.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

// Bit values.
enum class WritingMode : std::uint8_t {
    None = 0,
    Horizontal = 1,
    Vertical = 2,
};

// Where a glyph sits in the atlas; all zero without an atlas position.
struct AtlasRect {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;

    friend bool operator==(const AtlasRect&, const AtlasRect&) = default;
};

struct ShapedGlyph {
    // The code unit, with the glyph type in the high half.
    GlyphId glyph = 0;
    float x = 0;
    float y = 0;
    bool vertical = false;
    std::uint32_t fontStackHash = 0;
    float scale = 1;
    AtlasRect rect;
    GlyphMetrics metrics;
    std::optional<std::string> imageID;
    std::uint32_t sectionIndex = 0;
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;
    // The extra height an image adds above the line.
    float lineOffset = 0;
};

// Positioned glyphs of a label in the 24-pixel em, with its box.
struct ShapedText {
    std::vector<ShapedLine> lines;
    float top = 0;
    float bottom = 0;
    float left = 0;
    float right = 0;
    WritingMode writingMode = WritingMode::Horizontal;
    bool verticalizable = false;
    bool hasImages = false;

    bool hasGlyphs() const {
        for (const auto& line : lines) {
            if (!line.glyphs.empty())
                return true;
        }
        return false;
    }
};

}  // namespace vdr
