#pragma once

#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/image_position.hpp>

#include <cstddef>
#include <set>

namespace vdr {

class SectionedText;

// The code unit indexes where new lines start, balancing the line widths
// around max width (in em pixels); none when max width is 0.
std::set<std::size_t> chooseLineBreaks(const SectionedText& text, float spacing, float maxWidth,
                                       const GlyphsByFont& glyphs, const ImagePositions& imagePositions,
                                       float layoutTextSize);

}  // namespace vdr
