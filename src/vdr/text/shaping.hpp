#pragma once

#include <vdr/style/glyph_provider.hpp>
#include <vdr/style/image_position.hpp>
#include <vdr/text/shaped_text.hpp>
#include <vdr/tile/packed_texture_atlas.hpp>
#include <vdr/util/style_types.hpp>

#include <array>
#include <utility>

namespace vdr {

class DefaultBiDi;
class SectionedText;

// Text metrics use a 24-pixel em; the first line's baseline is at y = -17.
constexpr float ONE_EM = 24.0f;

using GlyphAtlasPositions = GlyphPositions;

// (horizontal, vertical) alignment fractions of an anchor.
std::pair<float, float> anchorFractions(style::SymbolAnchorType anchor);
// The justification a variable anchor implies.
style::TextJustifyType justifyForAnchor(style::SymbolAnchorType anchor);

// Breaks the text into lines, places its glyphs and images and aligns the block
// to the anchor. Max width, line height and spacing are in em pixels; a max
// width of 0 keeps every line whole.
ShapedText shapeText(const SectionedText& text, float maxWidth, float lineHeight, style::SymbolAnchorType textAnchor,
                     style::TextJustifyType textJustify, float spacing, const std::array<float, 2>& translate,
                     WritingMode writingMode, const DefaultBiDi& bidi, const GlyphsByFont& glyphs,
                     const GlyphAtlasPositions& glyphPositions, const ImagePositions& imagePositions,
                     float layoutTextSize, float layoutTextSizeAtBucketZoom, bool allowVerticalPlacement);

}  // namespace vdr
