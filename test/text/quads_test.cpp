/*
 * Checks the quads built from shaped text and placed icons: corner positions, atlas rectangles and
 * the extra offsets carried beside them. The helpers make a one-glyph text and a centred icon with
 * known sizes, so the expected corners can be worked out by hand. Text cases cover point and line
 * placement, rotation, vertical glyphs and inline images; icon cases cover padding, stretch zones
 * and rotation.
 */
#include <vdr/layout/quads.hpp>

#include <vdr/text/shaped_icon.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace vdr;

namespace {

ShapedText oneGlyph(ShapedGlyph glyph, bool verticalizable = false) {
    ShapedText text;
    text.lines.push_back({{glyph}, 0});
    text.verticalizable = verticalizable;
    return text;
}

// The atlas rectangle is 6 larger than the 8 by 14 glyph on both axes, because it includes a
// border. The quad takes the size of the rectangle, not of the glyph.
ShapedGlyph letter(float x, float y, std::uint32_t advance = 10) {
    ShapedGlyph glyph;
    glyph.glyph = 'a';
    glyph.x = x;
    glyph.y = y;
    glyph.rect = {30, 40, 14, 20};
    glyph.metrics = {8, 14, 1, -10, advance};
    glyph.sectionIndex = 3;
    return glyph;
}

// Takes one x per side and one y per edge, so it fits upright quads; the tests of turned quads
// compare single corners instead.
void expectCorners(const LabelQuad& quad, float x1, float y1, float x2, float y2) {
    EXPECT_FLOAT_EQ(quad.tl.x, x1);
    EXPECT_FLOAT_EQ(quad.tl.y, y1);
    EXPECT_FLOAT_EQ(quad.tr.x, x2);
    EXPECT_FLOAT_EQ(quad.tr.y, y1);
    EXPECT_FLOAT_EQ(quad.bl.x, x1);
    EXPECT_FLOAT_EQ(quad.bl.y, y2);
    EXPECT_FLOAT_EQ(quad.br.x, x2);
    EXPECT_FLOAT_EQ(quad.br.y, y2);
}

// The padded size adds one pixel on each side, so a 20 by 10 icon fills 22 by 12 in the atlas. The
// placed box leaves the padding out and runs from -10 to 10 and from -5 to 5.
ShapedIcon iconOf(std::uint16_t width, std::uint16_t height) {
    ImagePosition image;
    image.paddedX = 10;
    image.paddedY = 20;
    image.paddedWidth = std::uint16_t(width + 2);
    image.paddedHeight = std::uint16_t(height + 2);
    return placeIcon(image, {0, 0}, style::SymbolAnchorType::Center);
}

}  // namespace

TEST(GlyphQuads, PointTextCorners) {
    const auto quads =
        buildGlyphQuads(oneGlyph(letter(0, -17)), {0, 0}, 0, style::AlignmentType::Viewport, false, {}, false);
    ASSERT_EQ(quads.size(), 1u);
    // The quad is 14 by 20, like the atlas rectangle: -3 + 14 = 11 across and -11 + 20 = 9 down.
    expectCorners(quads[0], -3, -11, 11, 9);
    EXPECT_EQ(quads[0].tex, (AtlasRect{30, 40, 14, 20}));
    EXPECT_TRUE(quads[0].isSDF);
    EXPECT_EQ(quads[0].sectionIndex, 3u);
    EXPECT_EQ(quads[0].writingMode, 1);
    EXPECT_FLOAT_EQ(quads[0].glyphOffset.x, 0);
    EXPECT_FLOAT_EQ(quads[0].pixelOffsetTL.x, 0);
    EXPECT_FLOAT_EQ(quads[0].minFontScale.x, 0);

    // The text offset moves the quad; a space (no atlas rectangle) has none.
    ShapedText text = oneGlyph(letter(0, -17));
    ShapedGlyph space = letter(10, -17);
    space.rect = {};
    text.lines[0].glyphs.push_back(space);
    const auto moved = buildGlyphQuads(text, {2, 3}, 0, style::AlignmentType::Viewport, false, {}, false);
    ASSERT_EQ(moved.size(), 1u);
    expectCorners(moved[0], -1, -8, 13, 12);
}

TEST(GlyphQuads, LinePlacedTextKeepsCornersAtTheOriginAndCarriesTheOffset) {
    const auto quads =
        buildGlyphQuads(oneGlyph(letter(20, -17)), {5, 5}, 0, style::AlignmentType::Map, true, {}, false);
    ASSERT_EQ(quads.size(), 1u);
    // The corners leave out the glyph's own position: left is the -3 of point text less half the
    // advance, -3 - 5 = -8, and top is -11 + 17 = 6.
    expectCorners(quads[0], -8, 6, 6, 26);
    // The position travels here instead, as 20 plus half the advance of 10. Adding it to the left
    // corner gives 25 - 8 = 17, which is 20 - 3, so the text offset of 5 is in neither value.
    EXPECT_FLOAT_EQ(quads[0].glyphOffset.x, 25);
    EXPECT_FLOAT_EQ(quads[0].glyphOffset.y, -17);
    // Viewport alignment is not along the line, whatever the placement.
    const auto viewport =
        buildGlyphQuads(oneGlyph(letter(20, -17)), {0, 0}, 0, style::AlignmentType::Viewport, true, {}, false);
    EXPECT_FLOAT_EQ(viewport[0].glyphOffset.x, 0);
}

TEST(GlyphQuads, TextRotateTurnsClockwiseOnScreen) {
    const auto quads =
        buildGlyphQuads(oneGlyph(letter(0, -17)), {0, 0}, 90, style::AlignmentType::Viewport, false, {}, false);
    ASSERT_EQ(quads.size(), 1u);
    // (x, y) becomes (-y, x).
    EXPECT_NEAR(quads[0].tl.x, 11, 1e-5);
    // Unturned, the corners are (-3, -11) and (11, 9) as in the point text case, so the top-left
    // lands on (11, -3) and the bottom-right on (-9, 11).
    EXPECT_NEAR(quads[0].tl.y, -3, 1e-5);
    EXPECT_NEAR(quads[0].br.x, -9, 1e-5);
    EXPECT_NEAR(quads[0].br.y, 11, 1e-5);
}

TEST(GlyphQuads, VerticalGlyphsTurnAQuarterCounterclockwise) {
    ShapedGlyph glyph = letter(0, -17, 24);
    glyph.vertical = true;
    const auto quads =
        buildGlyphQuads(oneGlyph(glyph, true), {0, 0}, 0, style::AlignmentType::Viewport, false, {}, true);
    ASSERT_EQ(quads.size(), 1u);
    // Before turning: (-15, 6) - (-1, 26) about (-12, 29), then moved by (22 + 12, -17).
    EXPECT_NEAR(quads[0].tl.x, -1, 1e-4);
    // From the pivot the top-left lies at (-3, -23). The turn maps (x, y) to (y, -x), giving (-23,
    // 3) or (-35, 32) from the origin, and the move by (34, -17) ends at (-1, 15).
    EXPECT_NEAR(quads[0].tl.y, 15, 1e-4);
    EXPECT_NEAR(quads[0].tr.x, -1, 1e-4);
    EXPECT_NEAR(quads[0].tr.y, 1, 1e-4);
    EXPECT_NEAR(quads[0].bl.x, 19, 1e-4);
    EXPECT_NEAR(quads[0].bl.y, 15, 1e-4);
    // Without vertical placement and not along a line, the glyph stays upright.
    const auto upright =
        buildGlyphQuads(oneGlyph(glyph, true), {0, 0}, 0, style::AlignmentType::Viewport, false, {}, false);
    // The corners match those of the glyph with advance 10: in point text the half advance is
    // subtracted and added back, so it cancels out.
    expectCorners(upright[0], -3, -11, 11, 9);
}

TEST(GlyphQuads, ImagesInTextUseTheirPixelRatio) {
    ShapedGlyph glyph = letter(0, -17);
    glyph.imageID = "pin";
    // The metrics are in layout pixels: 40 image pixels at ratio 2 give 20, while the rectangle
    // stays in atlas pixels with its padding, 40 + 2 = 42.
    glyph.metrics = {20, 20, 1, -3, 20};
    glyph.rect = {1, 2, 42, 42};
    ImageMap images;
    images["pin"] = std::make_shared<const style::Image>("pin", PremultipliedRgbaImage({42, 42}), 2.0f, false);
    const auto quads =
        buildGlyphQuads(oneGlyph(glyph), {0, 0}, 0, style::AlignmentType::Viewport, false, images, false);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_FALSE(quads[0].isSDF);
    // rectBuffer 1/2; the 42-pixel rectangle spans 21 layout pixels.
    EXPECT_FLOAT_EQ(quads[0].tr.x - quads[0].tl.x, 21);
    // The left bearing of 1 less the half-pixel border gives 0.5; the two tens are half the
    // advance, taken off and put back.
    EXPECT_FLOAT_EQ(quads[0].tl.x, (1 - 0.5f) - 10 + 10);
    // A missing image gives no quad.
    glyph.imageID = "missing";
    EXPECT_TRUE(
        buildGlyphQuads(oneGlyph(glyph), {0, 0}, 0, style::AlignmentType::Viewport, false, images, false).empty());
}

TEST(IconQuads, OneQuadWithoutStretchZones) {
    const ShapedIcon icon = iconOf(20, 10);
    // Asking for a fit changes nothing here, because an icon without stretch zones stays one piece
    // either way.
    for (bool fit : {false, true}) {
        const auto quads = buildIconQuads(icon, 0, SymbolContent::IconRGBA, fit);
        ASSERT_EQ(quads.size(), 1u);
        EXPECT_EQ(quads[0].tex, (AtlasRect{10, 20, 22, 12}));
        EXPECT_FLOAT_EQ(quads[0].pixelOffsetTL.x, 0);
        EXPECT_FLOAT_EQ(quads[0].pixelOffsetBR.y, 0);
        EXPECT_FLOAT_EQ(quads[0].minFontScale.x, 0);
        EXPECT_FLOAT_EQ(quads[0].minFontScale.y, 0);
        EXPECT_FALSE(quads[0].isSDF);
        // The padding pixel is part of the quad: one twentieth beyond each side.
        EXPECT_FLOAT_EQ(quads[0].tl.x, -11);
        EXPECT_FLOAT_EQ(quads[0].br.x, 11);
        EXPECT_FLOAT_EQ(quads[0].tl.y, -6);
    }
    EXPECT_TRUE(buildIconQuads(icon, 0, SymbolContent::IconSDF, false)[0].isSDF);
}

TEST(IconQuads, StretchZonesCutTheIconIntoAGrid) {
    // A cut counts the fixed pixels and the stretching pixels before it. With zone 5 to 15 there
    // are 5 fixed, then 10 stretching, then 5 fixed. The outer cuts lie one pixel further out, at
    // -1 and 10 + 1, to take in the padding.
    EXPECT_EQ(cutsForStretchZones({{5, 15}}, 10, 10), (std::vector<IconCut>{{-1, 0}, {5, 0}, {5, 10}, {11, 10}}));
    EXPECT_EQ(cutsForStretchZones({{2, 4}, {6, 9}}, 5, 5),
              (std::vector<IconCut>{{-1, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 5}, {6, 5}}));

    ShapedIcon icon = iconOf(20, 10);
    icon.image.stretchX = {{5, 15}};
    // Fitted to a text twice as wide.
    icon.left = -20;
    icon.right = 20;
    // Quads run column by column, three to a column, so indexes 0, 3 and 6 form the first band.
    // There are three rows although no vertical zone is set.
    const auto quads = buildIconQuads(icon, 0, SymbolContent::IconRGBA, true);
    ASSERT_EQ(quads.size(), 9u);
    // Columns of the first band: 5 fixed pixels plus padding, 10 stretching, 5 plus padding.
    EXPECT_EQ(quads[0].tex.w, 6);
    EXPECT_EQ(quads[3].tex.w, 10);
    EXPECT_EQ(quads[6].tex.w, 6);
    EXPECT_EQ(quads[3].tex.x, 10 + 1 + 5);
    // Fixed columns keep their pixel size: they sit at the box edge in em and move by pixels.
    EXPECT_FLOAT_EQ(quads[0].tl.x, -20);
    EXPECT_FLOAT_EQ(quads[0].tr.x, -20);
    EXPECT_FLOAT_EQ(quads[0].pixelOffsetTL.x, -1);
    EXPECT_FLOAT_EQ(quads[0].pixelOffsetBR.x, 5);
    EXPECT_FLOAT_EQ(quads[3].tl.x, -20);
    EXPECT_FLOAT_EQ(quads[3].tr.x, 20);
    // At the right edge the offset counts from that edge, so the 10 fixed pixels come off and one
    // pixel of padding is left outside the box.
    EXPECT_FLOAT_EQ(quads[6].pixelOffsetBR.x, 11 - 10);
    // At this scale the box of 40 shrinks to the 10 fixed pixels, which leaves no room for the
    // stretching part.
    EXPECT_FLOAT_EQ(quads[0].minFontScale.x, 10.0f / 40.0f);
    // Without icon-text-fit the zones are ignored.
    EXPECT_EQ(buildIconQuads(icon, 0, SymbolContent::IconRGBA, false).size(), 1u);
}

TEST(IconQuads, RotationTurnsTheCorners) {
    const auto quads = buildIconQuads(iconOf(20, 10), 90, SymbolContent::IconRGBA, false);
    ASSERT_EQ(quads.size(), 1u);
    // The unturned corner is (-11, -6), padding included, and (x, y) becomes (-y, x).
    EXPECT_NEAR(quads[0].tl.x, 6, 1e-5);
    EXPECT_NEAR(quads[0].tl.y, -11, 1e-5);
}
