/*
 * Checks how fill patterns are packed into one atlas image: where a pattern lands, the one-pixel
 * border around it, growth, removal and reuse of space. The helpers fill patterns with pixels
 * computed from position and a tag, so a test can recompute what any atlas pixel should hold.
 * Tests add patterns, take the padded position they get back and read the image there, remembering
 * that the content begins one pixel inside that position.
 */
#include <vdr/renderer/fill_pattern_atlas.hpp>

#include <support/patterned_image.hpp>

#include <gtest/gtest.h>

#include <array>

using namespace vdr;

namespace {

using Rgba = std::array<int, 4>;

// The tag varies the pixels, so two patterns of equal size can still be told apart in the atlas.
style::Image makePattern(const std::string& id, std::uint32_t width, std::uint32_t height, int tag) {
    return style::Image(id, test::patternedImage(width, height, tag), 1.0f);
}

// Reads a pixel from rows stored one after another, four bytes each. There is no bounds check. The
// bytes are widened to int so that a failed comparison prints numbers and not characters.
Rgba at(const PremultipliedRgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.data.get() + (std::size_t(y) * image.size.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

Rgba source(std::uint32_t x, std::uint32_t y, int tag) {
    return test::patternedPixel(x, y, tag);
}

}  // namespace

TEST(FillPatternAtlas, OnePixelPatternFillsAThreeByThreeBinWithClearCorners) {
    FillPatternAtlas atlas;
    const auto position = atlas.addPattern(*makePattern("dot", 1, 1, 9).baseImpl());
    ASSERT_TRUE(position);
    EXPECT_EQ(0, position->paddedX);
    EXPECT_EQ(0, position->paddedY);
    // One pixel of content plus a border pixel on either side; the display size below leaves the
    // border out again.
    EXPECT_EQ(3, position->paddedWidth);
    EXPECT_EQ(3, position->paddedHeight);
    EXPECT_FLOAT_EQ(1.0f, position->displaySize()[0]);
    const PremultipliedRgbaImage& image = atlas.getImage();
    EXPECT_EQ((Size{64, 64}), image.size);
    const Rgba dot = source(0, 0, 9);
    const Rgba clear{0, 0, 0, 0};
    // The opposite edge of a one-pixel pattern is the pixel itself, so the centre and its four
    // direct neighbours are equal.
    for (const auto& [x, y] :
         {std::pair{1u, 1u}, std::pair{1u, 0u}, std::pair{1u, 2u}, std::pair{0u, 1u}, std::pair{2u, 1u}})
        EXPECT_EQ(dot, at(image, x, y)) << x << "," << y;
    // Four corners of the bin, then (3, 1), the first pixel to its right, which shows that nothing
    // spills over.
    for (const auto& [x, y] :
         {std::pair{0u, 0u}, std::pair{2u, 0u}, std::pair{0u, 2u}, std::pair{2u, 2u}, std::pair{3u, 1u}})
        EXPECT_EQ(clear, at(image, x, y)) << x << "," << y;
    EXPECT_TRUE(atlas.isDirty());
}

TEST(FillPatternAtlas, BorderRepeatsTheOppositeEdge) {
    FillPatternAtlas atlas;
    // Takes a bin of 3 by 3 and so sets the first shelf's height; the next pattern needs 4 by 4.
    ASSERT_TRUE(atlas.addPattern(*makePattern("first", 1, 1, 1).baseImpl()));
    const auto position = atlas.addPattern(*makePattern("square", 2, 2, 5).baseImpl());
    ASSERT_TRUE(position);
    const std::uint32_t x0 = position->paddedX;
    const std::uint32_t y0 = position->paddedY;
    // Taller than the first shelf (3 rows): a new shelf below it.
    EXPECT_EQ(0u, x0);
    EXPECT_EQ(3u, y0);
    const PremultipliedRgbaImage& image = atlas.getImage();
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(source(i, 1, 5), at(image, x0 + 1 + i, y0));      // top: the bottom row
        EXPECT_EQ(source(i, 0, 5), at(image, x0 + 1 + i, y0 + 3));  // bottom: the top row
        EXPECT_EQ(source(1, i, 5), at(image, x0, y0 + 1 + i));      // left: the right column
        EXPECT_EQ(source(0, i, 5), at(image, x0 + 3, y0 + 1 + i));  // right: the left column
        for (std::uint32_t j = 0; j < 2; ++j)
            EXPECT_EQ(source(i, j, 5), at(image, x0 + 1 + i, y0 + 1 + j));
    }
}

TEST(FillPatternAtlas, SecondAddOfAnIdChangesNothing) {
    FillPatternAtlas atlas;
    const auto first = atlas.addPattern(*makePattern("p", 2, 2, 1).baseImpl());
    ASSERT_TRUE(first);
    // Different size and pixels under the same id: the add returns nothing, and the first pattern
    // keeps its place and content.
    EXPECT_FALSE(atlas.addPattern(*makePattern("p", 5, 5, 2).baseImpl()));
    EXPECT_EQ(first, atlas.getPattern("p"));
    EXPECT_EQ(source(0, 0, 1), at(atlas.getImage(), 1, 1));
    EXPECT_FALSE(atlas.getPattern("unknown"));
}

TEST(FillPatternAtlas, LargePatternGrowsTheAtlasAndKeepsTheOldContent) {
    FillPatternAtlas atlas;
    ASSERT_TRUE(atlas.addPattern(*makePattern("small", 2, 2, 3).baseImpl()));
    // With its border the pattern is 72 wide, more than the initial 64, so the atlas has to grow.
    const auto big = atlas.addPattern(*makePattern("big", 70, 10, 4).baseImpl());
    ASSERT_TRUE(big);
    EXPECT_LT(64u, atlas.getSize().width);
    EXPECT_EQ(atlas.getSize(), atlas.getImage().size);
    // The small pattern is still where it was.
    EXPECT_EQ(source(0, 0, 3), at(atlas.getImage(), 1, 1));
    EXPECT_EQ(source(1, 1, 3), at(atlas.getImage(), 2, 2));
    // The last source pixel (69, 9) lies one further in each direction because of the border.
    EXPECT_EQ(source(69, 9, 4), at(atlas.getImage(), big->paddedX + 70u, big->paddedY + 10u));
}

TEST(FillPatternAtlas, RemovedPatternIsClearedAndItsSpaceReused) {
    FillPatternAtlas atlas;
    const auto a = atlas.addPattern(*makePattern("a", 4, 4, 1).baseImpl());
    // Stays in the atlas, so the reuse checked below happens beside a live pattern and not in an
    // emptied image.
    ASSERT_TRUE(atlas.addPattern(*makePattern("b", 4, 4, 2).baseImpl()));
    atlas.removePattern("a");
    atlas.removePattern("a");  // a second time: nothing
    EXPECT_FALSE(atlas.getPattern("a"));
    // Pattern "a" was the first one added and sits at the origin; six pixels each way cover its
    // content and its border.
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ((Rgba{0, 0, 0, 0}), at(atlas.getImage(), x, y));
    // The same size as the removed pattern, so it fits the freed bin exactly.
    const auto c = atlas.addPattern(*makePattern("c", 4, 4, 3).baseImpl());
    ASSERT_TRUE(c);
    EXPECT_EQ(a->paddedX, c->paddedX);
    EXPECT_EQ(a->paddedY, c->paddedY);
    EXPECT_EQ(source(0, 0, 3), at(atlas.getImage(), c->paddedX + 1u, c->paddedY + 1u));
}
