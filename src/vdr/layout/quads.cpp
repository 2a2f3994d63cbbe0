/*
 * Turns shaped text and icons into textured quads placed around the label's anchor. For text, each
 * glyph's corners are built from its metrics, turned upright if it is set vertically, then turned
 * by the label's own rotation. For icons, the image is cut at its stretch zones, and each piece
 * gets a part that scales with the icon and a pixel offset that does not. The two builders share
 * only the rotation helper and keep no state between calls.
 */
#include <vdr/layout/quads.hpp>

#include <vdr/text/shaped_icon.hpp>
#include <vdr/text/shaping.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vdr {

namespace {

constexpr float pi = 3.14159265358979323846f;

// At 90 degrees (1, 0) becomes (0, 1), which is clockwise where y points down.
Point<float> rotate(const Point<float>& p, float cosA, float sinA) {
    return {p.x * cosA - p.y * sinA, p.x * sinA + p.y * cosA};
}

// Clamping both ends drops whatever lies outside the range: a zone from 2 to 6 measured within 4
// to 10 counts 2, and a zone wholly outside counts 0.
float stretchLengthWithin(const style::ImageStretches& zones, float from, float to) {
    float length = 0;
    for (const auto& zone : zones) {
        length += std::clamp(zone.to, from, to) - std::clamp(zone.from, from, to);
    }
    return length;
}

}  // namespace

// In each cut, fixed + stretch is the position in the image, and the two cuts of a zone differ
// only in stretch. Zones must come in ascending order. A 10 pixel image with a zone from 4 to 8
// has fixedSize 6 and stretchSize 4, which gives {-1, 0}, {4, 0}, {4, 4}, {7, 4}, at positions -1,
// 4, 8 and 11. The outer cuts reach one pixel past the image to take in its border.
std::vector<IconCut> cutsForStretchZones(const style::ImageStretches& zones, float fixedSize, float stretchSize) {
    std::vector<IconCut> cuts{{-1, 0}};
    for (const auto& zone : zones) {
        const float s = cuts.back().stretch;
        cuts.push_back({zone.from - s, s});
        cuts.push_back({zone.from - s, s + (zone.to - zone.from)});
    }
    cuts.push_back({fixedSize + 1, stretchSize});
    return cuts;
}

LabelQuads buildGlyphQuads(const ShapedText& shapedText, const std::array<float, 2>& textOffset, float textRotate,
                           style::AlignmentType textRotationAlignment, bool alongLineFlag, const ImageMap& imageMap,
                           bool allowVerticalPlacement) {
    LabelQuads quads;
    const float theta = textRotate * pi / 180.0f;
    const float cosTheta = std::cos(theta);
    const float sinTheta = std::sin(theta);
    const bool alongLine = alongLineFlag && textRotationAlignment == style::AlignmentType::Map;
    const bool rotateVerticalAllowed = alongLine || allowVerticalPlacement;
    const float verticalRotation = -pi / 2.0f;
    const float cosVertical = std::cos(verticalRotation);
    const float sinVertical = std::sin(verticalRotation);

    for (const ShapedLine& line : shapedText.lines) {
        for (const ShapedGlyph& glyph : line.glyphs) {
            // Glyphs with nothing to draw get no quad, so the result can be shorter than the glyph
            // list.
            if (glyph.rect.w == 0 || glyph.rect.h == 0) {
                continue;
            }
            const bool rotateVertical = rotateVerticalAllowed && glyph.vertical;
            const float halfAdvance = glyph.scale * float(glyph.metrics.advance) / 2.0f;
            float rectBuffer = 4;  // 3 pixels of glyph border and 1 of atlas padding
            float pixelRatio = 1;
            bool sdf = true;

            float lineOffset = 0;
            if (allowVerticalPlacement && shapedText.verticalizable) {
                // This is subtracted from y below. A text glyph at scale 1 takes half the line
                // offset; an image also takes half the gap between its scaled width and one em.
                lineOffset = line.lineOffset / 2.0f - (glyph.imageID
                                                           ? -(ONE_EM - float(glyph.metrics.width) * glyph.scale) / 2.0f
                                                           : (glyph.scale - 1.0f) * ONE_EM);
            }
            if (glyph.imageID) {
                const auto image = imageMap.find(*glyph.imageID);
                // A glyph whose image is not available is left out, and the rest of the text is
                // still built.
                if (image == imageMap.end() || !image->second) {
                    continue;
                }
                pixelRatio = image->second->getPixelRatio();
                sdf = image->second->isSdf();
                // Images have a border of one image pixel, which is half a unit at a pixel ratio
                // of 2.
                rectBuffer = 1.0f / pixelRatio;
            }

            Point<float> glyphOffset{0, 0};
            Point<float> builtInOffset{0, 0};
            // Text along a line keeps its position apart in glyphOffset, while other text has it
            // built into the corners. Adding halfAdvance here and taking it off x1 below puts the
            // quad's origin at the middle of the advance.
            if (alongLine) {
                glyphOffset = {glyph.x + halfAdvance, glyph.y};
            } else {
                builtInOffset = {glyph.x + halfAdvance + textOffset[0], glyph.y + textOffset[1] - lineOffset};
            }
            Point<float> verticalizedOffset{0, 0};
            // Taking the offset out of the corners first makes the upright turn act on the glyph
            // itself; otherwise it would swing the glyph around the label's anchor.
            if (rotateVertical) {
                // Added after the rotation.
                verticalizedOffset = builtInOffset;
                builtInOffset = {0, 0};
            }

            const float x1 = (float(glyph.metrics.left) - rectBuffer) * glyph.scale - halfAdvance + builtInOffset.x;
            const float y1 = (-float(glyph.metrics.top) - rectBuffer) * glyph.scale + builtInOffset.y;
            // The rectangle is in atlas pixels, so it is divided by the pixel ratio: 40 pixels at
            // ratio 2 and scale 1 are 20 units wide.
            const float x2 = x1 + float(glyph.rect.w) * glyph.scale / pixelRatio;
            const float y2 = y1 + float(glyph.rect.h) * glyph.scale / pixelRatio;
            Point<float> tl{x1, y1}, tr{x2, y1}, bl{x1, y2}, br{x2, y2};

            if (rotateVertical) {
                // 17 is the baseline offset of shaping; 12 - halfAdvance pulls half-width glyphs up.
                const Point<float> center{-halfAdvance, halfAdvance + 17.0f};
                // This is zero for a glyph with an advance of one em. At scale 1 an advance of 12
                // gives 12 - 6 = 6, so the x shift drops from 22 to 16.
                const float xHalfWidthCorrection = ONE_EM / 2.0f - halfAdvance;
                const float yImageCorrection = glyph.imageID ? xHalfWidthCorrection : 0.0f;
                const Point<float> shift{22.0f - xHalfWidthCorrection + verticalizedOffset.x,
                                         -yImageCorrection + verticalizedOffset.y};
                for (Point<float>* corner : {&tl, &tr, &bl, &br}) {
                    const Point<float> r =
                        rotate({corner->x - center.x, corner->y - center.y}, cosVertical, sinVertical);
                    *corner = {r.x + center.x + shift.x, r.y + center.y + shift.y};
                }
            }
            // The label's rotation comes last, once offsets are in the corners, so that the text
            // turns as a whole. glyphOffset is not rotated.
            if (textRotate != 0) {
                for (Point<float>* corner : {&tl, &tr, &bl, &br}) {
                    *corner = rotate(*corner, cosTheta, sinTheta);
                }
            }

            LabelQuad quad;
            quad.tl = tl;
            quad.tr = tr;
            quad.bl = bl;
            quad.br = br;
            quad.tex = glyph.rect;
            quad.glyphOffset = glyphOffset;
            quad.writingMode = std::uint8_t(shapedText.writingMode);
            quad.isSDF = sdf;
            quad.sectionIndex = glyph.sectionIndex;
            quads.push_back(quad);
        }
    }
    return quads;
}

LabelQuads buildIconQuads(const ShapedIcon& shapedIcon, float iconRotate, SymbolContent iconType, bool hasIconTextFit) {
    const ImagePosition& image = shapedIcon.image;
    const float pixelRatio = image.pixelRatio;
    // The padded size holds a one pixel border on both sides, which is not part of the image.
    const auto imageWidth = float(std::uint16_t(image.paddedWidth - 2));
    const auto imageHeight = float(std::uint16_t(image.paddedHeight - 2));

    ShapedIcon icon = shapedIcon;
    // An image with no zones on an axis stretches as a whole there, which leaves its fixed size at
    // zero.
    const style::ImageStretches stretchX =
        image.stretchX.empty() ? style::ImageStretches{{0, imageWidth}} : image.stretchX;
    const style::ImageStretches stretchY =
        image.stretchY.empty() ? style::ImageStretches{{0, imageHeight}} : image.stretchY;
    const float stretchWidth = stretchLengthWithin(stretchX, 0, imageWidth);
    const float stretchHeight = stretchLengthWithin(stretchY, 0, imageHeight);
    const float fixedWidth = imageWidth - stretchWidth;
    const float fixedHeight = imageHeight - stretchHeight;

    float stretchOffsetX = 0, stretchContentWidth = stretchWidth;
    float stretchOffsetY = 0, stretchContentHeight = stretchHeight;
    float fixedOffsetX = 0, fixedContentWidth = fixedWidth;
    float fixedOffsetY = 0, fixedContentHeight = fixedHeight;
    // With a content box, it is that box and not the whole image that must match the icon's box.
    // For a 20 pixel image with a zone from 5 to 15 and content from 4 to 16, the stretch offset
    // is 0, the stretch content 10, the fixed offset 4 and the fixed content 2. The cut position 4
    // then maps to icon.left and 16 to icon.right, both with a pixel offset of 0.
    if (hasIconTextFit && image.content) {
        const auto& content = *image.content;
        if (image.textFitWidth || image.textFitHeight) {
            // This may change the icon's edges, so it has to run before iconWidth and iconHeight
            // are taken.
            icon = applyImageTextFit(shapedIcon);
        }
        stretchOffsetX = stretchLengthWithin(stretchX, 0, content.left);
        stretchOffsetY = stretchLengthWithin(stretchY, 0, content.top);
        stretchContentWidth = stretchLengthWithin(stretchX, content.left, content.right);
        stretchContentHeight = stretchLengthWithin(stretchY, content.top, content.bottom);
        fixedOffsetX = content.left - stretchOffsetX;
        fixedOffsetY = content.top - stretchOffsetY;
        fixedContentWidth = content.right - content.left - stretchContentWidth;
        fixedContentHeight = content.bottom - content.top - stretchContentHeight;
    }
    const float iconWidth = icon.right - icon.left;
    const float iconHeight = icon.bottom - icon.top;

    std::optional<std::pair<float, float>> matrix;
    if (iconRotate != 0) {
        const float angle = iconRotate * pi / 180.0f;
        matrix = std::make_pair(std::cos(angle), std::sin(angle));
    }

    // The Em values scale with the icon. The Px values are what the fixed pixels add or take away
    // relative to that scaled position, and they stay unrotated even when the corners are turned.
    auto quadBetween = [&](const IconCut& left, const IconCut& top, const IconCut& right, const IconCut& bottom) {
        const float leftEm = icon.left + iconWidth * (left.stretch - stretchOffsetX) / stretchContentWidth;
        const float rightEm = icon.left + iconWidth * (right.stretch - stretchOffsetX) / stretchContentWidth;
        const float topEm = icon.top + iconHeight * (top.stretch - stretchOffsetY) / stretchContentHeight;
        const float bottomEm = icon.top + iconHeight * (bottom.stretch - stretchOffsetY) / stretchContentHeight;
        const float leftPx = left.fixed - fixedOffsetX - fixedContentWidth * left.stretch / stretchWidth;
        const float rightPx = right.fixed - fixedOffsetX - fixedContentWidth * right.stretch / stretchWidth;
        const float topPx = top.fixed - fixedOffsetY - fixedContentHeight * top.stretch / stretchHeight;
        const float bottomPx = bottom.fixed - fixedOffsetY - fixedContentHeight * bottom.stretch / stretchHeight;

        LabelQuad quad;
        quad.tl = {leftEm, topEm};
        quad.tr = {rightEm, topEm};
        quad.bl = {leftEm, bottomEm};
        quad.br = {rightEm, bottomEm};
        if (matrix) {
            for (Point<float>* corner : {&quad.tl, &quad.tr, &quad.bl, &quad.br}) {
                *corner = rotate(*corner, matrix->first, matrix->second);
            }
        }
        const float x1 = left.stretch + left.fixed;
        const float x2 = right.stretch + right.fixed;
        const float y1 = top.stretch + top.fixed;
        const float y2 = bottom.stretch + bottom.fixed;
        // The added 1 skips the border, so a cut at -1 lands on paddedX itself and the border is
        // sampled too.
        quad.tex = {std::uint16_t(float(image.paddedX) + 1 + x1), std::uint16_t(float(image.paddedY) + 1 + y1),
                    std::uint16_t(x2 - x1), std::uint16_t(y2 - y1)};
        quad.pixelOffsetTL = {leftPx / pixelRatio, topPx / pixelRatio};
        quad.pixelOffsetBR = {rightPx / pixelRatio, bottomPx / pixelRatio};
        // With 2 fixed content pixels, a pixel ratio of 1 and an icon 10 wide, the share is 0.2.
        quad.minFontScale = {fixedContentWidth / pixelRatio / iconWidth, fixedContentHeight / pixelRatio / iconHeight};
        quad.writingMode = 0;
        quad.isSDF = iconType == SymbolContent::IconSDF;
        quad.sectionIndex = 0;
        return quad;
    };

    LabelQuads quads;
    if (!hasIconTextFit || (image.stretchX.empty() && image.stretchY.empty())) {
        // With no zones, a 20 pixel image runs from -1 to 21, which is the full padded width of
        // 22.
        quads.push_back(quadBetween({0, -1}, {0, -1}, {0, imageWidth + 1}, {0, imageHeight + 1}));
    } else {
        const auto xCuts = cutsForStretchZones(stretchX, fixedWidth, stretchWidth);
        const auto yCuts = cutsForStretchZones(stretchY, fixedHeight, stretchHeight);
        // n zones make 2n + 2 cuts and so 2n + 1 columns; one zone on each axis gives 9 quads,
        // column by column.
        for (std::size_t xi = 0; xi + 1 < xCuts.size(); ++xi) {
            for (std::size_t yi = 0; yi + 1 < yCuts.size(); ++yi) {
                quads.push_back(quadBetween(xCuts[xi], yCuts[yi], xCuts[xi + 1], yCuts[yi + 1]));
            }
        }
    }
    return quads;
}

}  // namespace vdr
