#pragma once

#include <vdr/layout/symbol_content.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/renderer_image_store.hpp>
#include <vdr/text/shaped_text.hpp>
#include <vdr/util/geometry.hpp>
#include <vdr/util/style_types.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace vdr {

class ShapedIcon;

// One textured quad of a label, relative to its anchor, in em pixels.
struct LabelQuad {
    Point<float> tl, tr, bl, br;
    AtlasRect tex;
    // Screen-pixel offsets that do not scale with the icon (stretchable icons).
    Point<float> pixelOffsetTL, pixelOffsetBR;
    // The glyph's position along the line for line-placed text.
    Point<float> glyphOffset;
    std::uint8_t writingMode = 0;
    bool isSDF = true;
    std::uint32_t sectionIndex = 0;
    // For icons, the share of the icon size taken by pixels that do not stretch.
    Point<float> minFontScale;
};
using LabelQuads = std::vector<LabelQuad>;

// A cut through an icon image: pixels that do not stretch and pixels that do, before it.
struct IconCut {
    float fixed = 0;
    float stretch = 0;

    friend bool operator==(const IconCut&, const IconCut&) = default;
};

std::vector<IconCut> cutsForStretchZones(const style::ImageStretches& zones, float fixedSize, float stretchSize);

// One quad per glyph with an atlas rectangle, in line and glyph order.
LabelQuads buildGlyphQuads(const ShapedText& shapedText, const std::array<float, 2>& textOffset, float textRotate,
                           style::AlignmentType textRotationAlignment, bool alongLine, const ImageMap& imageMap,
                           bool allowVerticalPlacement);

// One quad, or a grid of quads between the stretch zones when the icon fits its text.
LabelQuads buildIconQuads(const ShapedIcon& shapedIcon, float iconRotate, SymbolContent iconType, bool hasIconTextFit);

}  // namespace vdr
