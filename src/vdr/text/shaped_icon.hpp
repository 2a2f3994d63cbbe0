#pragma once

#include <vdr/style/image_position.hpp>
#include <vdr/util/style_types.hpp>

#include <array>

namespace vdr {

struct ShapedText;

// An icon placed against its anchor: its box in layout pixels relative to the
// anchor, and the padding its content box leaves for collisions.
class ShapedIcon {
public:
    ImagePosition image;
    float top = 0;
    float bottom = 0;
    float left = 0;
    float right = 0;
    float collisionPaddingTop = 0;
    float collisionPaddingRight = 0;
    float collisionPaddingBottom = 0;
    float collisionPaddingLeft = 0;

    // icon-text-fit: the box follows the text box (scaled by fontScale) plus
    // padding [top, right, bottom, left] in the fitted directions.
    void stretchToText(const ShapedText& text, style::IconTextFitType textFit, const std::array<float, 4>& padding,
                       const std::array<float, 2>& iconOffset, float fontScale);
};

ShapedIcon placeIcon(const ImagePosition& image, const std::array<float, 2>& iconOffset,
                     style::SymbolAnchorType iconAnchor);

// The box adjusted for the image's own text-fit modes; a mode left out stretches or shrinks.
ShapedIcon applyImageTextFit(const ShapedIcon& icon);

}  // namespace vdr
