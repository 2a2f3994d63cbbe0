/*
 * Checks how labels get ids and keep them across tiles, mostly by driving
 * CrossTileSymbolLayerIndex directly and at the end through CrossTileSymbolIndex and its layers.
 * The tests put fake buckets into an index under a tile id and a matrix, then read the ids written
 * into the bucket's instances, the return value and the index's public tables. Order matters: the
 * bucket added first sets the ids that a later one may inherit. New ids come from a counter that
 * the caller owns, so a test can choose where numbering starts.
 */
#include "fake_symbol_bucket.hpp"

#include <vdr/layout/cross_tile_symbol_index.hpp>
#include <vdr/layout/placement_parameters.hpp>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::test;

namespace {

// Tile units 0..8192 to clip space -1..1.
mat4 clipMatrix() {
    mat4 m{};
    // Column-major scale and offset: x 0 gives -1, 4096 gives 0 and 8192 gives 1, so labels inside
    // the tile stay within the clip range.
    m[0] = 2.0 / 8192;
    m[5] = 2.0 / 8192;
    m[10] = 1;
    m[12] = -1;
    m[13] = -1;
    m[15] = 1;
    return m;
}

OverscaledTileID tile(std::uint8_t z, std::uint32_t x, std::uint32_t y, std::int16_t wrap = 0,
                      std::optional<std::uint8_t> overscaledZ = std::nullopt) {
    // Without an explicit overscaled zoom both zooms are equal. tile(14, 5, 5, 0, 16) keeps
    // canonical zoom 14 but is overscaled to 16.
    return {overscaledZ.value_or(z), wrap, {z, x, y}};
}

SymbolInstance label(std::u16string key, float x, float y) {
    return makeLabel(std::move(key), x, y, {-5, -5, 5, 5});
}

std::vector<std::uint32_t> ids(const FakeSymbolBucket& bucket) {
    // The ids come out in instance order, so an expected list such as {2, 1, 4, 5} pairs up with
    // the labels as the test wrote them.
    std::vector<std::uint32_t> out;
    for (const auto& i : bucket.instances)
        out.push_back(i.crossTileID);
    return out;
}

}  // namespace

TEST(CrossTileSymbolIndex, RegisteringTheSameBucketAgainChangesNothing) {
    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    FakeSymbolBucket bucket({label(u"a", 100, 100), label(u"b", 200, 200)}, 7);
    EXPECT_TRUE(index.addBucket(tile(3, 1, 1), clipMatrix(), bucket));
    EXPECT_EQ(ids(bucket), (std::vector<std::uint32_t>{1, 2}));
    // The tile already holds bucket instance id 7, so the call reports no change and the counter
    // stays at 2.
    EXPECT_FALSE(index.addBucket(tile(3, 1, 1), clipMatrix(), bucket));
    EXPECT_EQ(ids(bucket), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(counter, 2u);
}

TEST(CrossTileSymbolIndex, AReloadedTileKeepsItsIds) {
    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    FakeSymbolBucket first({label(u"a", 100, 100), label(u"b", 200, 200), label(u"c", 300, 300)}, 1);
    ASSERT_TRUE(index.addBucket(tile(3, 1, 1), clipMatrix(), first));
    // The reload moved b by less than one scaled unit, c far away, and brings a twice.
    FakeSymbolBucket second(
        {label(u"b", 201, 201), label(u"a", 100, 100), label(u"a", 100, 100), label(u"c", 900, 300)}, 2);
    ASSERT_TRUE(index.addBucket(tile(3, 1, 1), clipMatrix(), second));
    // b inherits 2 and the first a inherits 1. An old id can be handed out only once per tile, so
    // the second a gets the new id 4, and c, 600 units away, gets 5.
    EXPECT_EQ(ids(second), (std::vector<std::uint32_t>{2, 1, 4, 5}));
    // The reloaded bucket replaces the old entry of the same tile instead of adding a second one.
    EXPECT_EQ(index.zoomIndexes[3].size(), 1u);
    EXPECT_EQ(index.zoomIndexes[3].begin()->second.bucketInstanceID, 2u);
    // Id 3 belonged to the old c, which nothing matched, so it must leave the used set when the
    // first bucket is replaced.
    EXPECT_EQ(index.usedIDs[3], (CrossTileIDs{1, 2, 4, 5}));
}

TEST(CrossTileSymbolIndex, ParentAndChildTilesShareIdsWithinTheirTolerance) {
    struct Case {
        const char* name;
        std::uint8_t indexZ;
        float indexX;
        float newX;
        bool matches;
    };
    // The new tile is 10/0/0. Against zoom 12 the tolerance is 4 scaled units (32 tile units at
    // zoom 10), against zoom 8 it is 1 (128 tile units at zoom 10).
    const Case cases[] = {
        {"child, same place", 12, 3200, 800, true},       {"child, 4 units off", 12, 3200, 832, true},
        {"child, 5 units off", 12, 3200, 840, false},     {"parent, same place", 8, 800, 3200, true},
        {"parent, 1 unit off", 8, 800, 3200 + 128, true}, {"parent, 2 units off", 8, 800, 3200 + 256, false},
    };
    for (const Case& c : cases) {
        std::uint32_t counter = 0;
        CrossTileSymbolLayerIndex index(counter);
        FakeSymbolBucket old({label(u"x", c.indexX, 400)}, 1);
        ASSERT_TRUE(index.addBucket(tile(c.indexZ, 0, 0), clipMatrix(), old));
        // The old label's y of 400 lies at 100 in zoom 10 units when seen from zoom 12 (400 / 4)
        // and at 1600 from zoom 8 (400 * 4). With y lined up, only the x distance decides the
        // match.
        const float y = c.indexZ == 12 ? 100 : 1600;
        FakeSymbolBucket fresh({label(u"x", c.newX, y)}, 2);
        ASSERT_TRUE(index.addBucket(tile(10, 0, 0), clipMatrix(), fresh));
        // Both labels share the key x, so equal ids mean a match by position. For example, 3200 /
        // 4 = 800 against 840 is 40 tile units, or 5 scaled units, which is over the limit of 4.
        EXPECT_EQ(fresh.instances[0].crossTileID == old.instances[0].crossTileID, c.matches) << c.name;
    }
}

TEST(CrossTileSymbolIndex, OtherLeadersAndOtherWrapsNeverMatch) {
    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    FakeSymbolBucket old({label(u"x", 100, 100)}, 1, "roads");
    ASSERT_TRUE(index.addBucket(tile(5, 3, 3), clipMatrix(), old));
    FakeSymbolBucket otherLeader({label(u"x", 100, 100)}, 2, "places");
    ASSERT_TRUE(index.addBucket(tile(5, 3, 3), clipMatrix(), otherLeader));
    // Key, tile and position are the same here, so only the leader id can keep the labels apart.
    EXPECT_NE(otherLeader.instances[0].crossTileID, old.instances[0].crossTileID);
    // A child tile in the next world copy is not under the parent.
    FakeSymbolBucket child({label(u"x", 200, 200)}, 3, "roads");
    std::uint32_t counter2 = 0;
    CrossTileSymbolLayerIndex index2(counter2);
    FakeSymbolBucket parent({label(u"x", 100, 100)}, 4, "roads");
    ASSERT_TRUE(index2.addBucket(tile(5, 3, 3), clipMatrix(), parent));
    // Tile 6/6/6 is the upper left child of 5/3/3, and x 200 there is the same place as x 100 in
    // the parent. Only the wrap of 1 differs.
    ASSERT_TRUE(index2.addBucket(tile(6, 6, 6, 1), clipMatrix(), child));
    EXPECT_NE(child.instances[0].crossTileID, parent.instances[0].crossTileID);
    FakeSymbolBucket sameWrap({label(u"x", 200, 200)}, 5, "roads");
    ASSERT_TRUE(index2.addBucket(tile(6, 6, 6), clipMatrix(), sameWrap));
    // The counterpart without the wrap does match, which shows that the wrap alone blocked the
    // child above.
    EXPECT_EQ(sameWrap.instances[0].crossTileID, parent.instances[0].crossTileID);
}

TEST(CrossTileSymbolIndex, ClippedLabelsOfOverscaledTilesWaitForTheirIds) {
    std::uint32_t counter = 0;
    CrossTileSymbolLayerIndex index(counter);
    // Under this matrix x 20000 lies at clip 3.9, outside the range.
    FakeSymbolBucket bucket({label(u"in", 4096, 4096), label(u"out", 20000, 4096)}, 1);
    // The index files this tile under its overscaled zoom 16, not under the canonical 14, hence
    // the zoomIndexes[16] lookup below.
    ASSERT_TRUE(index.addBucket(tile(14, 5, 5, 0, 16), clipMatrix(), bucket));
    EXPECT_EQ(bucket.instances[0].crossTileID, 1u);
    EXPECT_EQ(bucket.instances[1].crossTileID, invalidCrossTileID);
    EXPECT_TRUE(bucket.uninitialized);
    // A skipped label must not be stored either, or later tiles could match an entry that has no
    // valid id.
    EXPECT_EQ(index.zoomIndexes[16].begin()->second.entries.count(u"out"), 0u);
    // Indexed again although its bucket instance id did not change.
    mat4 wide = clipMatrix();
    // With a quarter of the scale and an offset of -0.5, x 20000 moves to about 0.72 and x 4096 to
    // -0.25, so both labels are now in range.
    wide[0] /= 4;
    wide[12] = -0.5;
    EXPECT_TRUE(index.addBucket(tile(14, 5, 5, 0, 16), wide, bucket));
    // The label that already had an id keeps it, and the skipped one gets 2 because it used up no
    // number the first time.
    EXPECT_EQ(bucket.instances[0].crossTileID, 1u);
    EXPECT_EQ(bucket.instances[1].crossTileID, 2u);
    EXPECT_FALSE(bucket.uninitialized);
    // With the uninitialized flag cleared, the unchanged bucket instance id is again enough to
    // skip the work.
    EXPECT_FALSE(index.addBucket(tile(14, 5, 5, 0, 16), wide, bucket));
}

TEST(CrossTileSymbolIndex, WorldWrapJumpsShiftTheIndexes) {
    struct Case {
        float from, to;
        int shift;
    };
    // The expected shift is the longitude change divided by 360 and rounded: -358 / 360 gives -1,
    // 170 / 360 gives 0 and 720 / 360 gives 2.
    for (const Case& c : {Case{179, -179, -1}, Case{-179, 179, 1}, Case{0, 170, 0}, Case{10, 730, 2}}) {
        std::uint32_t counter = 0;
        CrossTileSymbolLayerIndex index(counter);
        // The index is still empty, so this call only sets the starting longitude for the jump
        // below.
        index.shiftForWrapJump(c.from);
        FakeSymbolBucket bucket({label(u"x", 100, 100)}, 1);
        ASSERT_TRUE(index.addBucket(tile(4, 2, 2), clipMatrix(), bucket));
        index.shiftForWrapJump(c.to);
        EXPECT_FLOAT_EQ(index.lastLongitude, c.to);
        ASSERT_EQ(index.zoomIndexes[4].size(), 1u);
        const auto& [key, moved] = *index.zoomIndexes[4].begin();
        // The wrap is held both in the map key and in the stored tile's coordinate, and the two
        // must shift together.
        EXPECT_EQ(key.wrap, c.shift) << c.from << " -> " << c.to;
        EXPECT_EQ(moved.coord.wrap, c.shift);
        // The same label in the shifted world copy keeps its id.
        FakeSymbolBucket again({label(u"x", 100, 100)}, 2);
        ASSERT_TRUE(index.addBucket(tile(4, 2, 2, std::int16_t(c.shift)), clipMatrix(), again));
        EXPECT_EQ(again.instances[0].crossTileID, bucket.instances[0].crossTileID);
    }
}

TEST(CrossTileSymbolIndex, AWrappedCounterSkipsTheReservedIds) {
    std::uint32_t counter = 0xFFFFFFFDu;
    CrossTileSymbolLayerIndex index(counter);
    FakeSymbolBucket bucket({label(u"a", 10, 10), label(u"b", 20, 20), label(u"c", 30, 30)}, 1);
    ASSERT_TRUE(index.addBucket(tile(2, 1, 1), clipMatrix(), bucket));
    // After 0xFFFFFFFE the counter would give 0xFFFFFFFF and then 0. Both are skipped, so b gets 1
    // and c gets 2.
    EXPECT_EQ(ids(bucket), (std::vector<std::uint32_t>{0xFFFFFFFEu, 1, 2}));
}

TEST(CrossTileSymbolIndex, LayersReportIndexingAndStaleTiles) {
    CrossTileSymbolIndex index;
    FakeSymbolBucket a({label(u"a", 10, 10)}, 1), b({label(u"b", 10, 10)}, 2);
    LayerPlacementData layer{"labels", {}};
    layer.placementData.push_back({&a, {tile(3, 0, 0), clipMatrix(), false}, nullptr, "s", std::nullopt});
    layer.placementData.push_back({&b, {tile(3, 1, 0), clipMatrix(), false}, nullptr, "s", std::nullopt});
    // The result tells what happened: 1 when buckets were indexed, 0 when nothing changed, and 2
    // when only a stale tile was dropped.
    EXPECT_EQ(index.addLayer(layer, 0), 1u);
    EXPECT_EQ(index.addLayer(layer, 0), 0u);
    layer.placementData.pop_back();
    // a is unchanged and b's tile is no longer listed, so nothing is indexed but b's tile is
    // removed and its id released.
    EXPECT_EQ(index.addLayer(layer, 0), 2u);
    EXPECT_TRUE(index.layerIndexes.at("labels").usedIDs[3].contains(a.instances[0].crossTileID));
    EXPECT_FALSE(index.layerIndexes.at("labels").usedIDs[3].contains(b.instances[0].crossTileID));

    LayerPlacementData other{"other", {}};
    other.placementData.push_back({&b, {tile(3, 1, 0), clipMatrix(), false}, nullptr, "s", std::nullopt});
    // Each layer has its own index, so b is indexed anew here although its bucket instance id was
    // seen before under labels.
    EXPECT_EQ(index.addLayer(other, 0), 1u);
    // The argument lists the layers to keep, so labels is dropped.
    index.pruneUnusedLayers({"other"});
    EXPECT_EQ(index.layerIndexes.size(), 1u);
    EXPECT_TRUE(index.layerIndexes.contains("other"));
    const std::uint32_t counter = index.idCounter;
    index.reset();
    EXPECT_TRUE(index.layerIndexes.empty());
    // The counter survives the reset, so ids handed out later do not repeat those from before it.
    EXPECT_EQ(index.idCounter, counter);
    // A new layer index after the reset counts on.
    EXPECT_EQ(index.addLayer(layer, 0), 1u);
    EXPECT_EQ(a.instances[0].crossTileID, counter + 1);
}
