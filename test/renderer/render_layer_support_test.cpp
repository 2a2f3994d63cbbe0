#include "../expression/expression_test_util.hpp"

#include <vdr/renderer/color_ramp.hpp>
#include <vdr/renderer/tile_bucket_stamp_map.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vdr;

namespace {

std::vector<OverscaledTileID> tiles(std::size_t n) {
    std::vector<OverscaledTileID> result;
    for (std::size_t i = 0; i < n; ++i) {
        result.push_back(OverscaledTileID{6, std::int16_t(i % 3), {6, std::uint32_t(i), std::uint32_t(i * 2)}});
    }
    return result;
}

std::vector<std::reference_wrapper<const OverscaledTileID>> refs(const std::vector<OverscaledTileID>& ids) {
    return {ids.begin(), ids.end()};
}

}  // namespace

TEST(TileBucketStampMap, InlineUpToTwelveSortedBeyondAndStampsSurviveBothWays) {
    TileBucketStampMap map;
    EXPECT_FALSE(map.contains(tiles(1)[0]));

    auto twelve = tiles(12);
    map.rebuild(refs(twelve));
    EXPECT_TRUE(map.isInline());
    EXPECT_EQ(map.size(), 12u);
    for (std::size_t i = 0; i < twelve.size(); ++i) {
        EXPECT_EQ(map.stamp(twelve[i]), 0u);
        EXPECT_TRUE(map.update(twelve[i], 100 + i));
    }
    EXPECT_FALSE(map.update(twelve[3], 103));  // unchanged value

    auto thirteen = tiles(13);
    map.rebuild(refs(thirteen));
    EXPECT_FALSE(map.isInline());
    EXPECT_EQ(map.size(), 13u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(map.stamp(thirteen[i]), 100 + i) << i;
    }
    EXPECT_EQ(map.stamp(thirteen[12]), 0u);
    EXPECT_TRUE(map.update(thirteen[12], 7));

    // Back to few tiles: the kept ones carry their stamps inline again.
    std::vector<OverscaledTileID> two{thirteen[12], thirteen[0]};
    map.rebuild(refs(two));
    EXPECT_TRUE(map.isInline());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.stamp(thirteen[12]), 7u);
    EXPECT_EQ(map.stamp(thirteen[0]), 100u);
    EXPECT_FALSE(map.contains(thirteen[1]));
}

// Past the inline ones, tiles come in any order, with repeats, and differ in wrap or overscaling alone.
TEST(TileBucketStampMap, ManyTilesInAnyOrderEachKeepTheirOwnStamp) {
    std::vector<OverscaledTileID> ids;
    for (std::uint32_t i = 0; i < 10; ++i) {
        for (const std::int16_t wrap : {std::int16_t(-1), std::int16_t(0)}) {
            ids.push_back(OverscaledTileID{5, wrap, {5, 31 - i, i}});
            ids.push_back(OverscaledTileID{7, wrap, {5, 31 - i, i}});
        }
    }
    TileBucketStampMap map;
    std::vector<OverscaledTileID> listed{ids.rbegin(), ids.rend()};
    listed.push_back(ids[3]);
    listed.push_back(ids[0]);
    map.rebuild(refs(listed));
    EXPECT_EQ(map.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(map.update(ids[i], 1000 + i)) << i;

    std::vector<OverscaledTileID> shuffled;
    for (std::size_t i = 0; i < ids.size(); ++i)
        shuffled.push_back(ids[(i * 7) % ids.size()]);
    shuffled.push_back(OverscaledTileID{6, 0, {5, 0, 0}});
    map.rebuild(refs(shuffled));
    EXPECT_FALSE(map.isInline());
    EXPECT_EQ(map.size(), ids.size() + 1);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(map.stamp(ids[i]), 1000 + i) << i;
    EXPECT_EQ(map.stamp(OverscaledTileID{6, 0, {5, 0, 0}}), 0u);
    EXPECT_FALSE(map.contains(OverscaledTileID{6, 1, {5, 0, 0}}));
}

TEST(TileBucketStampMap, AbsentTilesAreNotAddedAndRepeatsKeepTheFirst) {
    TileBucketStampMap map;
    const auto ids = tiles(3);
    EXPECT_FALSE(map.update(ids[0], 5));
    EXPECT_FALSE(map.contains(ids[0]));

    std::vector<OverscaledTileID> repeated{ids[0], ids[1], ids[0]};
    map.rebuild(refs(repeated));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.update(ids[0], 9));
    EXPECT_FALSE(map.update(ids[2], 9));

    // A tile that leaves and comes back starts over at 0.
    std::vector<OverscaledTileID> without{ids[1]};
    map.rebuild(refs(without));
    map.rebuild(refs(repeated));
    EXPECT_EQ(map.stamp(ids[0]), 0u);

    // Keys differ by wrap and overscaled zoom alone.
    const OverscaledTileID a{7, 0, {6, 1, 2}};
    const OverscaledTileID b{6, 0, {6, 1, 2}};
    const OverscaledTileID c{6, 1, {6, 1, 2}};
    std::vector<OverscaledTileID> near{a, b, c};
    map.rebuild(refs(near));
    EXPECT_EQ(map.size(), 3u);
    map.rebuild({});
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.contains(a));
}

TEST(ColorRamp, SamplesEveryPixelBelowOne) {
    PremultipliedRgbaImage image(Size{256, 1});
    EXPECT_FALSE(applyColorRamp(nullptr, image));

    // Red rises with t; the green channel marks t = 0 exactly, so the first pixel is the only green one.
    const auto ramp = style::test::parseExpression(
        R"json(["case", ["==", ["line-progress"], 0], "rgba(0, 255, 0, 1)",
            ["interpolate", ["linear"], ["line-progress"], 0, "rgba(0, 0, 0, 1)", 1, "rgba(255, 0, 0, 1)"]])json",
        style::type::Color);
    ASSERT_TRUE(ramp);
    ASSERT_TRUE(applyColorRamp(ramp.get(), image));
    const std::uint8_t* data = image.data.get();
    EXPECT_EQ(data[1], 255);
    EXPECT_EQ(data[0], 0);
    for (int k = 1; k < 256; ++k) {
        EXPECT_EQ(data[4 * k + 0], std::uint8_t(std::floor(float(k) / 256.0f * 255.0f))) << k;
        EXPECT_EQ(data[4 * k + 1], 0) << k;
        EXPECT_EQ(data[4 * k + 3], 255) << k;
    }
    // 1.0 is never reached.
    EXPECT_LT(data[4 * 255], 255);

    // A result that is not a colour writes zeros.
    const auto notColour = style::test::parseExpression(R"(["literal", "not a colour"])");
    ASSERT_TRUE(notColour);
    PremultipliedRgbaImage small(Size{2, 2});
    std::fill_n(small.data.get(), small.bytes(), 9);
    ASSERT_TRUE(applyColorRamp(notColour.get(), small));
    for (std::size_t i = 0; i < small.bytes(); ++i) {
        EXPECT_EQ(small.data[i], 0);
    }
}

// Every layer rebuilds its map every frame: with the tiles of a pitched view, more than the inline ones,
// a rebuild over the same count of tiles makes no allocation once the first has sized the lists.
TEST(TileBucketStampMap, ARebuildOverManyTilesAllocatesNothingOnceSized) {
    TileBucketStampMap map;
    const auto ids = tiles(50);
    const auto list = refs(ids);
    map.rebuild(list);
    map.rebuild(list);
    for (std::size_t i = 0; i < ids.size(); ++i)
        map.update(ids[i], 10 + i);
    const std::uint64_t before = vdr::test::threadAllocations();
    for (int frame = 0; frame < 10; ++frame)
        map.rebuild(list);
    EXPECT_EQ(vdr::test::threadAllocations() - before, 0u);
    EXPECT_EQ(map.size(), 50u);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(map.stamp(ids[i]), 10 + i) << i;
}
