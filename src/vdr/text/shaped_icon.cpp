/*
 * Computes the box of an icon around its anchor, in layout pixels. placeIcon sets the box from the
 * image's display size and anchor, stretchToText replaces it with one that follows a shaped text,
 * and applyImageTextFit returns a copy corrected to the proportions of the image's content area.
 * The correction reads the current box, so it has to come after the box has its final fit.
 */
#include <vdr/text/shaped_icon.hpp>

#include <vdr/text/shaped_text.hpp>
#include <vdr/text/shaping.hpp>

#include <cmath>

namespace vdr {

using style::IconTextFitType;
using style::TextFit;

ShapedIcon placeIcon(const ImagePosition& image, const std::array<float, 2>& iconOffset,
                     style::SymbolAnchorType iconAnchor) {
    const auto [horizontal, vertical] = anchorFractions(iconAnchor);
    const auto [width, height] = image.displaySize();
    ShapedIcon icon;
    icon.image = image;
    // The anchor fraction is the share of the box that lies before the anchor. With height 20,
    // fraction 0.5 and no offset, top is -10 and bottom is 10.
    icon.top = iconOffset[1] - height * vertical;
    icon.bottom = icon.top + height;
    icon.left = iconOffset[0] - width * horizontal;
    icon.right = icon.left + width;
    if (image.content) {
        const auto& c = *image.content;
        // The content box is in image pixels, so it is divided by the pixel ratio before it is
        // compared with the display size. At ratio 2 and width 20, a content right edge of 36
        // leaves 20 - 18 = 2.
        icon.collisionPaddingTop = c.top / image.pixelRatio;
        icon.collisionPaddingRight = width - c.right / image.pixelRatio;
        icon.collisionPaddingBottom = height - c.bottom / image.pixelRatio;
        icon.collisionPaddingLeft = c.left / image.pixelRatio;
    }
    return icon;
}

void ShapedIcon::stretchToText(const ShapedText& text, IconTextFitType textFit, const std::array<float, 4>& padding,
                               const std::array<float, 2>& iconOffset, float fontScale) {
    const auto [width, height] = image.displaySize();
    const float textLeft = text.left * fontScale;
    const float textRight = text.right * fontScale;
    const float textTop = text.top * fontScale;
    const float textBottom = text.bottom * fontScale;
    if (textFit == IconTextFitType::Width || textFit == IconTextFitType::Both) {
        left = textLeft + iconOffset[0] - padding[3];
        right = textRight + iconOffset[0] + padding[1];
    } else {
        // A direction that is not fitted keeps the display size, ignores the padding and centers
        // on the text. Text from -30 to 10 with a width of 10 gives -15 to -5.
        left = iconOffset[0] + (textLeft + textRight - width) / 2;
        right = left + width;
    }
    if (textFit == IconTextFitType::Height || textFit == IconTextFitType::Both) {
        top = textTop + iconOffset[1] - padding[0];
        bottom = textBottom + iconOffset[1] + padding[2];
    } else {
        top = iconOffset[1] + (textTop + textBottom - height) / 2;
        bottom = top + height;
    }
}

ShapedIcon applyImageTextFit(const ShapedIcon& icon) {
    ShapedIcon result = icon;
    const ImagePosition& image = icon.image;
    // Without a content box there is no aspect ratio to hold, and without a fit mode nothing asks
    // for one, so the box is returned unchanged.
    if ((!image.textFitWidth && !image.textFitHeight) || !image.content) {
        return result;
    }
    const TextFit widthMode = image.textFitWidth.value_or(TextFit::stretchOrShrink);
    const TextFit heightMode = image.textFitHeight.value_or(TextFit::stretchOrShrink);
    const auto& content = *image.content;
    const float contentWidth = content.right - content.left;
    const float contentHeight = content.bottom - content.top;
    const float contentAspect = contentWidth / contentHeight;
    const float iconWidth = icon.right - icon.left;
    const float iconHeight = icon.bottom - icon.top;
    const float iconAspect = iconWidth / iconHeight;
    if (heightMode == TextFit::proportional) {
        if (widthMode == TextFit::proportional || (widthMode == TextFit::stretchOnly && contentAspect > iconAspect)) {
            // The height stays and the width follows the content aspect. A 30 by 20 icon with
            // content aspect 2 gets width 40; a left edge of -15 scales to -20, so the anchor
            // keeps its relative place in the box.
            const float newWidth = std::ceil(iconHeight * contentAspect);
            result.left *= newWidth / iconWidth;
            // The right edge is derived from the new left edge so that the width is exactly the
            // rounded-up value.
            result.right = result.left + newWidth;
        }
    } else if (widthMode == TextFit::proportional && heightMode == TextFit::stretchOnly && contentAspect != 0 &&
               contentAspect < iconAspect) {
        // Here the width stays and the height grows: 30 by 20 with content aspect 0.5 becomes 60
        // high. The test for a nonzero aspect above protects this division.
        const float newHeight = std::ceil(iconWidth / contentAspect);
        result.top *= newHeight / iconHeight;
        result.bottom = result.top + newHeight;
    }
    return result;
}

}  // namespace vdr
