/*
 * Tests the atlas that packs glyph and image bitmaps into shared textures, on a fake GL backend.
 * An upload reserves a rectangle for each bitmap, queues its pixels and answers the texture, the
 * handles and the positions; the tests read the queued pixels back through pendingPixels. Equal
 * content shares a rectangle and is counted, so the handles of each upload have to be returned
 * through removeTextures, and a texture leaves the atlas when its last rectangle is free. The
 * later tests add threads that place and return at once, and a driver limit on the texture size.
 */
#include <vdr/gl/enums.hpp>
#include <vdr/renderer/shelf_packed_texture.hpp>
#include <vdr/renderer/shelf_packed_texture_atlas.hpp>

#include <vdr/style/image.hpp>

#include <support/fake_gl_backend.hpp>
#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace vdr;

namespace {

// The bitmap is filled with a single value, so one byte read from a texture tells whose glyph lies
// there. A width or height of 0 gives an empty bitmap, as a space has.
std::shared_ptr<const Glyph> makeGlyph(GlyphId id, std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    auto glyph = std::make_shared<Glyph>();
    glyph->id = id;
    glyph->bitmap.width = width;
    glyph->bitmap.height = height;
    glyph->bitmap.data.assign(std::size_t(width) * height, value);
    glyph->metrics = {width, height, 1, -2, width + 1};
    return glyph;
}

// Pixel (x, y) of the image is (x, y, 10 * x + y, 255).
StyleImagePtr makeImage(const std::string& id, std::uint32_t width, std::uint32_t height) {
    PremultipliedRgbaImage image(Size{width, height});
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.data.get() + (std::size_t(y) * width + x) * 4;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            // Stored modulo 256, so it repeats in wide images. In the 4 x 4 image compared pixel
            // by pixel it runs from 0 to 33 and differs for every pixel.
            p[2] = std::uint8_t(10 * x + y);
            p[3] = 255;
        }
    }
    // With a pixel ratio of 2, an image 3 pixels wide displays at 1.5.
    return std::make_shared<const style::Image>(id, std::move(image), 2.0f);
}

// Uploads answer the base type, while size, format and queued pixels are read from the packed one.
// The result is null for a null texture or one of another type.
std::shared_ptr<ShelfPackedTexture> packed(const std::shared_ptr<PackedTexture>& texture) {
    return std::dynamic_pointer_cast<ShelfPackedTexture>(texture);
}

class PackedTextureAtlasTest : public ::testing::Test {
protected:
    // The order of these members matters: the backend refers to the fake functions and the atlas
    // to the backend's context, and destruction runs the other way round.
    test::FakeGlFunctions fake;
    test::FakeGlBackend backend{fake};
    ShelfPackedTextureAtlas atlas{backend.getGlContext()};
};

}  // namespace

// Glyphs with nothing to place get a null texture, unlike icons, which get a placeholder.
TEST_F(PackedTextureAtlasTest, NoGlyphsMakeNoTexture) {
    const GlyphAtlasGroup empty = atlas.uploadGlyphs({});
    EXPECT_FALSE(empty.texture);
    EXPECT_TRUE(empty.handles.empty());
    // Only empty bitmaps (a space): nothing to place either.
    const GlyphAtlasGroup spaces = atlas.uploadGlyphs({{7, {{32, makeGlyph(32, 0, 0, 0)}}}});
    EXPECT_FALSE(spaces.texture);
    EXPECT_TRUE(atlas.textures().empty());
}

TEST_F(PackedTextureAtlasTest, GlyphTakesItsPaddedRectangle) {
    const GlyphAtlasGroup group = atlas.uploadGlyphs({{7, {{65, makeGlyph(65, 20, 24, 200)}}}});
    ASSERT_TRUE(group.texture);
    auto texture = packed(group.texture);
    EXPECT_EQ(gfx::TexturePixelType::Alpha, texture->getFormat());
    EXPECT_EQ((Size{512, 512}), texture->getSize());
    ASSERT_EQ(1u, group.handles.size());
    const GlyphPosition& position = group.positions.at(7).at(65);
    // The position leaves out the outermost pixel of the reserved rectangle and keeps one pixel of
    // padding round the glyph. So it starts at 1, not 0, and measures 20 + 2 by 24 + 2.
    EXPECT_EQ(1, position.x);
    EXPECT_EQ(1, position.y);
    EXPECT_EQ(22, position.width);
    EXPECT_EQ(26, position.height);
    EXPECT_EQ(20u, position.metrics.width);
    EXPECT_EQ(21u, position.metrics.advance);

    // The queued pixels: 24 x 28, the glyph at (2, 2), zeros around it.
    const auto pixels = texture->pendingPixels(std::int32_t(group.handles[0]));
    // One byte per pixel in the alpha format, with two pixels of padding on each side: 20 + 4 by
    // 24 + 4.
    ASSERT_EQ(24u * 28u, pixels.size());
    for (std::uint32_t y = 0; y < 28; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            const bool inside = x >= 2 && x < 22 && y >= 2 && y < 26;
            ASSERT_EQ(inside ? 200 : 0, pixels[y * 24 + x]) << x << "," << y;
        }
    }
}

TEST_F(PackedTextureAtlasTest, SameGlyphInTwoTilesSharesOneRectangle) {
    const GlyphMap glyphs{{7, {{65, makeGlyph(65, 10, 10, 1)}}}};
    const GlyphAtlasGroup first = atlas.uploadGlyphs(glyphs);
    const GlyphAtlasGroup second = atlas.uploadGlyphs(glyphs);
    ASSERT_EQ(first.texture, second.texture);
    EXPECT_EQ(first.handles, second.handles);
    EXPECT_EQ(first.positions.at(7).at(65).x, second.positions.at(7).at(65).x);
    // This pointer keeps the texture alive after the atlas has dropped it, so it can still be
    // asked whether it is empty.
    auto texture = packed(first.texture);
    EXPECT_EQ(1u, texture->pendingCount());  // queued once

    // Two uploads count as two holders, so the first return must leave the rectangle in place for
    // the other tile.
    atlas.removeTextures(first.handles, first.texture);
    EXPECT_FALSE(texture->isEmpty());
    EXPECT_EQ(1u, atlas.textures().size());
    atlas.removeTextures(second.handles, second.texture);
    EXPECT_TRUE(texture->isEmpty());
    // Pixels still waiting for upload are dropped with their rectangle; otherwise they could later
    // be written over whatever is placed there next.
    EXPECT_EQ(0u, texture->pendingCount());
    EXPECT_TRUE(atlas.textures().empty());
}

TEST_F(PackedTextureAtlasTest, GlyphsOfCollidingOldIdsGetTheirOwnRectangles) {
    // Under int(sqrt(font stack key) * 0.5 + glyph id) both are 565.
    ASSERT_EQ(565, int(std::sqrt(1000000.0) * 0.5 + 65));
    // The first is 1000 * 0.5 + 65 and this one 1010 * 0.5 + 60. An atlas that knew glyphs by such
    // a number would give the second glyph the first one's rectangle.
    ASSERT_EQ(565, int(std::sqrt(1020100.0) * 0.5 + 60));
    const GlyphAtlasGroup one = atlas.uploadGlyphs({{1000000, {{65, makeGlyph(65, 8, 8, 10)}}}});
    const GlyphAtlasGroup other = atlas.uploadGlyphs({{1020100, {{60, makeGlyph(60, 12, 6, 20)}}}});
    // Different handles only prove separate rectangles when both lie in the same texture.
    ASSERT_EQ(one.texture, other.texture);
    ASSERT_EQ(1u, one.handles.size());
    ASSERT_EQ(1u, other.handles.size());
    EXPECT_NE(one.handles[0], other.handles[0]);
    const GlyphPosition& a = one.positions.at(1000000).at(65);
    const GlyphPosition& b = other.positions.at(1020100).at(60);
    EXPECT_NE(std::make_pair(a.x, a.y), std::make_pair(b.x, b.y));
    EXPECT_EQ(14, b.width);
    EXPECT_EQ(8, b.height);
    // Each rectangle holds its own glyph's pixels.
    auto texture = packed(one.texture);
    // The index is the glyph's first pixel, (2, 2), in a buffer as wide as the glyph plus 4: rows
    // of 12 for the 8-pixel glyph and of 16 for the 12-pixel one.
    EXPECT_EQ(10, texture->pendingPixels(std::int32_t(one.handles[0]))[2 * 12 + 2]);
    EXPECT_EQ(20, texture->pendingPixels(std::int32_t(other.handles[0]))[2 * 16 + 2]);

    // In one request too.
    ShelfPackedTextureAtlas fresh(backend.getGlContext());
    // A new atlas holds neither glyph yet, so both are reserved within this one call.
    const GlyphAtlasGroup both =
        fresh.uploadGlyphs({{1000000, {{65, makeGlyph(65, 8, 8, 10)}}}, {1020100, {{60, makeGlyph(60, 12, 6, 20)}}}});
    ASSERT_EQ(2u, both.handles.size());
    EXPECT_NE(both.handles[0], both.handles[1]);
}

TEST_F(PackedTextureAtlasTest, OverflowTriesAnotherTextureOf512ThenOf1024) {
    // With its padding this glyph takes 504 of the 512 pixels each way. The next needs 404 and
    // opens a second texture; the third needs 604, which no texture of 512 can hold.
    const GlyphAtlasGroup big = atlas.uploadGlyphs({{1, {{1, makeGlyph(1, 500, 500, 1)}}}});
    const GlyphAtlasGroup second = atlas.uploadGlyphs({{1, {{2, makeGlyph(2, 400, 400, 1)}}}});
    const GlyphAtlasGroup third = atlas.uploadGlyphs({{1, {{3, makeGlyph(3, 600, 600, 1)}}}});
    ASSERT_TRUE(big.texture && second.texture && third.texture);
    EXPECT_NE(big.texture, second.texture);
    EXPECT_EQ((Size{512, 512}), packed(second.texture)->getSize());
    EXPECT_EQ((Size{1024, 1024}), packed(third.texture)->getSize());
    const auto textures = atlas.textures();
    ASSERT_EQ(3u, textures.size());
    // The 512 x 512 tried for the third and given up is not kept.
    EXPECT_EQ(third.texture, textures[2]);
    // A small glyph goes to the first texture with room.
    const GlyphAtlasGroup small = atlas.uploadGlyphs({{1, {{4, makeGlyph(4, 4, 4, 1)}}}});
    // A 4 x 4 glyph needs 8 x 8, exactly the 512 - 504 left next to the big one.
    EXPECT_EQ(big.texture, small.texture);
    // Returning the middle texture's rectangle drops it and keeps the order of the others.
    atlas.removeTextures(second.handles, second.texture);
    const auto left = atlas.textures();
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ(big.texture, left[0]);
    EXPECT_EQ(third.texture, left[1]);
}

TEST_F(PackedTextureAtlasTest, FailedCandidateReturnsWhatItReserved) {
    // The first texture holds 65 once; a request with 65 again and one too large
    // moves to a new texture without leaving a reference behind.
    const GlyphAtlasGroup first = atlas.uploadGlyphs({{1, {{65, makeGlyph(65, 10, 10, 1)}}}});
    // Glyph 65 is already in the first texture and gains a second reference there before glyph 66,
    // 704 pixels wide with padding, turns out not to fit. That reference has to be given back when
    // the whole request moves on.
    const GlyphAtlasGroup both =
        atlas.uploadGlyphs({{1, {{65, makeGlyph(65, 10, 10, 1)}, {66, makeGlyph(66, 700, 10, 1)}}}});
    EXPECT_NE(first.texture, both.texture);
    atlas.removeTextures(first.handles, first.texture);
    // A reference left behind would keep the count at 1 after the only real holder has returned
    // its handle, and the texture could never be freed.
    EXPECT_TRUE(packed(first.texture)->isEmpty());
}

TEST_F(PackedTextureAtlasTest, IconsAndPatternsArePaddedAndPatternsFramed) {
    const IconAtlasGroup group = atlas.uploadIconsAndPatterns({{"icon", makeImage("icon", 3, 2)}},
                                                              {{"stripe", makeImage("stripe", 4, 4)}}, {{"stripe", 3}});
    ASSERT_TRUE(group.texture);
    auto texture = packed(group.texture);
    EXPECT_EQ(gfx::TexturePixelType::RGBA, texture->getFormat());
    // Handles follow the order icons, then patterns: 0 is the icon and 1 the pattern.
    ASSERT_EQ(2u, group.handles.size());
    const ImagePosition& icon = group.iconPositions.at("icon");
    EXPECT_EQ(5, icon.paddedWidth);
    EXPECT_EQ(4, icon.paddedHeight);
    EXPECT_FLOAT_EQ(1.5f, icon.displaySize()[0]);
    // An image missing from the version map counts as version 0; only the stripe was given one.
    EXPECT_EQ(0u, icon.version);
    const ImagePosition& pattern = group.patternPositions.at("stripe");
    EXPECT_EQ(6, pattern.paddedWidth);
    EXPECT_EQ(3u, pattern.version);
    EXPECT_EQ(2.0f, pattern.pixelRatio);

    // The pattern's 8 x 8 buffer: image at (2, 2), its frame repeating the opposite edges.
    const auto pixels = texture->pendingPixels(std::int32_t(group.handles[1]));
    ASSERT_EQ(8u * 8u * 4u, pixels.size());
    // Reads the padded buffer, four bytes per pixel and 8 pixels per row, while the next lambda
    // recomputes what makeImage wrote.
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = pixels.data() + (y * 8 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    auto image = [](std::uint32_t x, std::uint32_t y) {
        return std::array<int, 4>{int(x), int(y), int(10 * x + y), 255};
    };
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(image(x, y), at(x + 2, y + 2));
    // The frame lets a filtered sample just outside the pattern find what the next repeat would
    // show there. For i = 1 the pixel above the image, at (3, 1), holds (1, 3, 13, 255), taken
    // from the last row.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(image(i, 3), at(i + 2, 1));  // top frame row: the last row
        EXPECT_EQ(image(i, 0), at(i + 2, 6));  // bottom frame row: the first row
        EXPECT_EQ(image(3, i), at(1, i + 2));  // left frame column: the last column
        EXPECT_EQ(image(0, i), at(6, i + 2));  // right frame column: the first column
    }
    // The frame has four sides but no corners, and the outermost ring stays clear as padding.
    const std::array<int, 4> clear{0, 0, 0, 0};
    for (const auto& [x, y] : {std::pair{1u, 1u}, std::pair{6u, 1u}, std::pair{1u, 6u}, std::pair{6u, 6u},
                               std::pair{0u, 0u}, std::pair{7u, 7u}})
        EXPECT_EQ(clear, at(x, y));

    // The icon has no frame: zeros around it.
    const auto iconPixels = texture->pendingPixels(std::int32_t(group.handles[0]));
    ASSERT_EQ(7u * 6u * 4u, iconPixels.size());
    // Alpha of the pixel at (2, 1), just above the icon; the next line reads (2, 2), the icon's
    // own first pixel. Rows are 3 + 4 = 7 pixels long.
    EXPECT_EQ(0, iconPixels[(1 * 7 + 2) * 4 + 3]);
    EXPECT_EQ(255, iconPixels[(2 * 7 + 2) * 4 + 3]);
}

TEST_F(PackedTextureAtlasTest, ImagesShareByIdAndVersionOnly) {
    const auto image = makeImage("a", 4, 4);
    const IconAtlasGroup first = atlas.uploadIconsAndPatterns({{"a", image}}, {}, {});
    const IconAtlasGroup same = atlas.uploadIconsAndPatterns({{"a", image}}, {}, {});
    EXPECT_EQ(first.handles, same.handles);
    // The very same image object under a higher version gets a new rectangle, so the version
    // counts even when the pixels do not differ.
    const IconAtlasGroup updated = atlas.uploadIconsAndPatterns({{"a", image}}, {}, {{"a", 1}});
    EXPECT_NE(first.handles, updated.handles);
    // The same image as icon and as pattern holds different pixels.
    const IconAtlasGroup asPattern = atlas.uploadIconsAndPatterns({}, {{"a", image}}, {});
    EXPECT_NE(first.handles, asPattern.handles);
}

// The store's version starts again at 0 when an image is resized or removed and added anew, while tiles
// laid out before still hold the old rectangle: other pixels must never be handed that rectangle.
TEST_F(PackedTextureAtlasTest, OtherPixelsUnderTheSameIdAndVersionGetTheirOwnRectangle) {
    const IconAtlasGroup first = atlas.uploadIconsAndPatterns({{"a", makeImage("a", 4, 4)}}, {}, {});
    const IconAtlasGroup resized = atlas.uploadIconsAndPatterns({{"a", makeImage("a", 6, 6)}}, {}, {});
    EXPECT_NE(first.handles, resized.handles);
    EXPECT_EQ(8, resized.iconPositions.at("a").paddedWidth);
    // As large as the first image, so only its bytes can tell the two apart.
    PremultipliedRgbaImage repainted(Size{4, 4});
    std::memset(repainted.data.get(), 200, repainted.bytes());
    const IconAtlasGroup other = atlas.uploadIconsAndPatterns(
        {{"a", std::make_shared<const style::Image>("a", std::move(repainted), 2.0f)}}, {}, {});
    EXPECT_NE(first.handles, other.handles);
    EXPECT_NE(resized.handles, other.handles);
    // The same pixels again share the first rectangle.
    const IconAtlasGroup again = atlas.uploadIconsAndPatterns({{"a", makeImage("a", 4, 4)}}, {}, {});
    // makeImage builds a new object on every call, so the sharing rests on the content and not on
    // the pointer.
    EXPECT_EQ(first.handles, again.handles);
}

TEST_F(PackedTextureAtlasTest, IconsOfCollidingOldIdsGetTheirOwnRectangles) {
    // Find two ids of 4 x 4 images whose int(w * h + sqrt(hash) * 0.5) agree.
    auto oldId = [](const std::string& id) {
        // The hash differs between standard libraries, so the colliding names are searched for at
        // run time instead of being written down.
        const std::uint32_t h = std::uint32_t(std::hash<std::string>()(id) + 0x9E3779B9u);
        return int(16 + std::sqrt(double(h)) * 0.5);
    };
    std::map<int, std::string> seen;
    std::pair<std::string, std::string> colliding;
    // The search cannot run dry: h has 32 bits, so half its root stays below 32768 and there are
    // at most 32768 different old ids for 100000 names.
    for (int i = 0; i < 100000 && colliding.first.empty(); ++i) {
        const std::string id = "icon" + std::to_string(i);
        // On a repeated id emplace inserts nothing and points to the earlier entry, which gives
        // both names of the pair.
        auto [it, inserted] = seen.emplace(oldId(id), id);
        if (!inserted)
            colliding = {it->second, id};
    }
    ASSERT_FALSE(colliding.first.empty());
    const IconAtlasGroup one =
        atlas.uploadIconsAndPatterns({{colliding.first, makeImage(colliding.first, 4, 4)}}, {}, {});
    const IconAtlasGroup other =
        atlas.uploadIconsAndPatterns({{colliding.second, makeImage(colliding.second, 4, 4)}}, {}, {});
    ASSERT_EQ(one.texture, other.texture);
    EXPECT_NE(one.handles, other.handles);
    // Equal heights put the two side by side, so the x coordinates differ.
    EXPECT_NE(one.iconPositions.at(colliding.first).paddedX, other.iconPositions.at(colliding.second).paddedX);
    // Two queued entries show that the second image's pixels were not taken for a repeat of the
    // first.
    EXPECT_EQ(2u, packed(one.texture)->pendingCount());
}

// A caller always gets a texture to bind, even with nothing to place. The placeholder brings no
// handles and is not listed in textures(), so there is nothing to return for it.
TEST_F(PackedTextureAtlasTest, NoIconsGetTheSharedPlaceholder) {
    const IconAtlasGroup first = atlas.uploadIconsAndPatterns({}, {}, {});
    const IconAtlasGroup second = atlas.uploadIconsAndPatterns({}, {}, {});
    ASSERT_TRUE(first.texture);
    EXPECT_EQ(first.texture, second.texture);
    EXPECT_TRUE(first.handles.empty());
    EXPECT_EQ((Size{1, 1}), packed(first.texture)->getSize());
    EXPECT_FALSE(packed(first.texture)->isEmpty());
    EXPECT_TRUE(atlas.textures().empty());
}

TEST_F(PackedTextureAtlasTest, ReturnedRectanglesAreReused) {
    const GlyphAtlasGroup first = atlas.uploadGlyphs({{1, {{1, makeGlyph(1, 500, 500, 1)}}}});
    // This small glyph holds the texture in the atlas when the big one is returned; without it the
    // texture would be dropped and nothing could be reused.
    const GlyphAtlasGroup keep = atlas.uploadGlyphs({{1, {{2, makeGlyph(2, 4, 4, 1)}}}});
    atlas.removeTextures(first.handles, first.texture);
    ASSERT_EQ(1u, atlas.textures().size());
    // Another id but the same size, so it fits only where the first glyph was: the rest of the
    // texture is too narrow for 504 pixels.
    const GlyphAtlasGroup again = atlas.uploadGlyphs({{1, {{3, makeGlyph(3, 500, 500, 1)}}}});
    EXPECT_EQ(first.texture, again.texture);
    EXPECT_EQ(first.positions.at(1).at(1).x, again.positions.at(1).at(3).x);
    EXPECT_EQ(first.positions.at(1).at(1).y, again.positions.at(1).at(3).y);
}

TEST_F(PackedTextureAtlasTest, WorkersPlacingAndReturningAtOnceLeaveNothingBehind) {
    // Four workers place glyph sets that overlap (ids shared between them) and return them again.
    std::atomic<int> outOfBounds{0};
    // Each worker has its own fixed seed, so its sequence of requests repeats from run to run and
    // only the interleaving varies.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> id(0, 40);
        std::vector<GlyphAtlasGroup> held;
        for (int round = 0; round < 200; ++round) {
            GlyphMap glyphs;
            for (int i = 0; i < 8; ++i) {
                // Ids drawn twice in a round fall together in the map. With 41 ids for four
                // workers, the same glyph is often placed by one while another returns it.
                const auto glyphID = GlyphId(id(random));
                // A glyph's size follows from its id, as for one font.
                glyphs[1][glyphID] = makeGlyph(glyphID, 4 + glyphID % 37, 4 + (glyphID * 7) % 37, 1);
            }
            GlyphAtlasGroup group = atlas.uploadGlyphs(glyphs);
            const Size extent = packed(group.texture)->getSize();
            for (const auto& [glyphID, position] : group.positions.at(1)) {
                // The extra 1 is the outermost padding pixel that the position leaves out. A glyph
                // 20 wide placed at x = 1 has width 22 and ends its rectangle at 1 + 22 + 1 = 24.
                if (position.x + position.width + 1u > extent.width ||
                    position.y + position.height + 1u > extent.height)
                    ++outOfBounds;
            }
            held.push_back(std::move(group));
            // Up to four groups stay held between rounds, so returns come late and mix with other
            // workers' uploads of the same glyphs.
            if (held.size() > 4) {
                atlas.removeTextures(held.front().handles, held.front().texture);
                held.erase(held.begin());
            }
        }
        for (const auto& group : held)
            atlas.removeTextures(group.handles, group.texture);
    };
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed)
        threads.emplace_back(worker, seed);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, outOfBounds.load());
    // By now every upload has had its return, so a texture still listed would mean that a
    // reference was counted twice or a release was lost.
    EXPECT_TRUE(atlas.textures().empty());
}

// An image larger than the driver's largest texture is left out with one
// warning, and the tile's other icons and patterns still get a texture the
// driver takes (before, the texture grew past the driver's limit and none drew).
TEST(PackedTextureAtlasLimits, AnImageTooLargeForAnyTextureIsLeftOutAndTheOthersPlaced) {
    test::LogCapture log;
    test::FakeGlFunctions fake;
    // Set before the backend and the atlas are made, so the limit is in place whenever they ask
    // for it.
    fake.integers[GL_MAX_TEXTURE_SIZE] = 1024;
    test::FakeGlBackend backend{fake};
    ShelfPackedTextureAtlas atlas{backend.getGlContext()};
    // Padding counts towards the limit: 2000 + 4 is too wide and 1021 + 4 too tall, so both
    // directions are tried, once as an icon and once as a pattern.
    const ImageMap icons{{"big", makeImage("big", 2000, 10)}, {"small", makeImage("small", 8, 8)}};
    const ImageMap patterns{{"tall", makeImage("tall", 4, 1021)}, {"p", makeImage("p", 4, 4)}};
    // The second upload meets the same images again and must not repeat their warnings.
    for (int upload = 0; upload < 2; ++upload) {
        const IconAtlasGroup group = atlas.uploadIconsAndPatterns(icons, patterns, {});
        ASSERT_TRUE(group.texture);
        EXPECT_LE(packed(group.texture)->getSize().width, 1024u);
        EXPECT_EQ(group.iconPositions.count("big"), 0u);
        EXPECT_EQ(group.iconPositions.count("small"), 1u);
        EXPECT_EQ(group.patternPositions.count("p"), 1u);
        EXPECT_EQ(group.patternPositions.count("tall"), 0u) << "1021 + 4 pixels exceed 1024";
    }
    // Warnings arrive from the logging thread.
    ASSERT_TRUE(log.waitFor("Image 'tall' of 4x1021 pixels"));
    ASSERT_TRUE(log.waitFor("Image 'big' of 2000x10 pixels"));
    // Counts the captured lines that contain the text. It is used only after both waits have
    // succeeded, as an earlier count could miss a line still on its way.
    const auto times = [&](const std::string& needle) {
        const auto lines = log.all();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    };
    EXPECT_EQ(times("Image 'big' of 2000x10 pixels is larger than the largest texture (1024 pixels) and is not drawn"),
              1);
    EXPECT_EQ(times("Image 'tall' of 4x1021 pixels"), 1);

    // A 1020-pixel image still fits the largest texture.
    const IconAtlasGroup edge = atlas.uploadIconsAndPatterns({{"edge", makeImage("edge", 1020, 4)}}, {}, {});
    // 1020 + 4 is exactly 1024, so the limit itself is still allowed.
    EXPECT_EQ(edge.iconPositions.count("edge"), 1u);
}
