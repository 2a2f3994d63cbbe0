#pragma once

#include <vdr/text/sectioned_text.hpp>
#include <vdr/util/font_stack.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vdr {

// What a font face made of one run of text: its shaped units and their positions.
struct ShapedRun {
    std::u16string text;
    std::shared_ptr<const PreShapedGlyphs> positions;
};

// Font stack to glyph type to run text to its shaping.
using ShapingResults = std::map<FontStack, std::map<std::uint16_t, std::map<std::u16string, ShapedRun>>>;

}  // namespace vdr
