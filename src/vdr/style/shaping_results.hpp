#pragma once

#include <vdr/util/font_stack.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr {

// The position a font face gave one code unit before shaping.
struct PreShapedGlyph {
    float x = 0;
    float y = 0;
    float advance = 0;
};
using PreShapedGlyphs = std::vector<PreShapedGlyph>;

// What a font face made of one run of text: its shaped units and their positions.
struct ShapedRun {
    std::u16string text;
    std::shared_ptr<const PreShapedGlyphs> positions;
};

// Font stack to glyph type to run text to its shaping. They arrive at the tile
// workers with the glyphs, for the layouts that wait for a second shaping pass.
using ShapingResults = std::map<FontStack, std::map<std::uint16_t, std::map<std::u16string, ShapedRun>>>;

}  // namespace vdr
