/*
 * Checks how label placement treats a tile's borders in tile mode: which labels become candidates,
 * in what order, which anchor a movable label ends with, and which tiles are neighbours. The
 * placement tests share one path: TileView supplies parameters and tile matrices, fake buckets
 * receive labels and then ids, and placeLayers fills the candidates, placements and records that
 * the assertions read. Ids come before placing because results are looked up by them.
 */
#include "placement_test_support.hpp"

#include <vdr/layout/tile_placement.hpp>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::test;
using style::SymbolAnchorType;

namespace {

// A 512-pixel image at zoom 1 showing tile 1/0/0 in its top-left quadrant:
// its right and bottom edges cross the middle of the image. 16 tile units
// and 16 box units make one pixel.
struct TileView {
    std::shared_ptr<PlacementParameters> p = placementParameters(MapMode::Tile, 0, 0, 1);
    TileView() {
        p->transformState.setSize({512, 512});
        p->transformState.setCenterZoom({0, 0}, 1);
    }
    PlacementTile tile() const {
        mat4 world, m;
        p->transformState.matrixFor(world, WorldTileID{0, {1, 0, 0}});
        // The matrix is built from the camera at the time of the call, so size, centre and zoom
        // must be set before, as the constructor does.
        multiplyMat4(m, p->transformState.getProjectionMatrix(), world);
        return {{1, 0, {1, 0, 0}}, m, false};
    }
    // List order matters: a candidate's ordinal follows the bucket's position here. Buckets are
    // passed as bare pointers, so they must outlive the placement run.
    LayerPlacementData layer(std::vector<FakeSymbolBucket*> buckets) const {
        LayerPlacementData l{"labels", {}};
        for (FakeSymbolBucket* b : buckets)
            l.placementData.push_back({b, tile(), nullptr, "s", std::nullopt});
        return l;
    }
};

constexpr float edge = 8192;

// A label whose anchor is `left` pixels left of the right tile edge, with a box `half` pixels wide each way.
SymbolInstance nearRightEdge(std::u16string key, float left, float y, float half,
                             std::optional<VariableAnchorOffsetCollection> anchors = std::nullopt) {
    // With left 5 and half 10 the anchor is at 8192 - 80 = 8112 and the box runs from 7952 to
    // 8272, which puts 80 units, 5 pixels, beyond the edge. Unlike left and half, y is in tile
    // units.
    return makeLabel(std::move(key), edge - 16 * left, y, {-16 * half, -160, 16 * half, 160}, std::nullopt,
                     std::move(anchors));
}

std::vector<std::u16string> candidateKeys(const TilePlacement& placement) {
    std::vector<std::u16string> keys;
    for (const auto& c : placement.candidates)
        keys.push_back(c.instance->key);
    return keys;
}

// Left is tried first. The offsets are zero, so the anchor alone decides which way the box moves.
VariableAnchorOffsetCollection leftThenRight() {
    return VariableAnchorOffsetCollection({{SymbolAnchorType::Left, {0, 0}}, {SymbolAnchorType::Right, {0, 0}}});
}

}  // namespace

TEST(TilePlacement, EdgeCandidatesComeFirstInTheirOrder) {
    TileView view;
    FakeSymbolBucket bucket({
        nearRightEdge(u"right, short section", 5, 4096, 10),
        makeLabel(u"corner", edge - 80, edge - 80, {-160, -160, 160, 160}),
        nearRightEdge(u"right, long section", 10, 2048, 20),
        makeLabel(u"inside", 4096, 4096, {-160, -160, 160, 160}),
    });
    numberLabels(bucket);
    FakeSymbolBucket later({nearRightEdge(u"later bucket", 5, 1000, 10)}, 2);
    // Starts at 10 to keep clear of ids 1 to 4 in the first bucket, because placements are keyed
    // by id across buckets.
    numberLabels(later, 10);
    TilePlacement placement(view.p);
    const LayerPlacementData layer = view.layer({&bucket, &later});
    placement.placeLayers({&layer});
    // The corner label crosses two borders and leads. Then the longer section wins, 10 pixels
    // before 5, although the short one was declared first. The later bucket's label also has a
    // 5-pixel section but comes from the second bucket, so it is last.
    EXPECT_EQ(candidateKeys(placement), (std::vector<std::u16string>{u"corner", u"right, long section",
                                                                     u"right, short section", u"later bucket"}));
    ASSERT_EQ(placement.candidates.size(), 4u);
    EXPECT_EQ(placement.candidates[0].crossing.borders, 3);
    EXPECT_EQ(placement.candidates[1].crossing.borders, 2);
    EXPECT_EQ(placement.candidates[1].crossing.sectionLength, 10);
    EXPECT_EQ(placement.candidates[2].crossing.sectionLength, 5);
    EXPECT_EQ(placement.candidates[3].ordinal, 1u);
    for (std::uint32_t id : {1u, 2u, 3u, 4u, 10u})
        EXPECT_TRUE(placement.placements[id].text) << id;
    // No fading in tile mode.
    EXPECT_FLOAT_EQ(placement.fadeProgress(5), 1.0f);
    EXPECT_FALSE(placement.isFading(5));
}

TEST(TilePlacement, ACandidateThatCrossesOnlyAfterItsShiftIsRetriedInTheSecondPass) {
    struct Case {
        // Whether the label's bucket opens its layer; if not, an empty bucket takes the first
        // position. The expected crossing flag differs between the two cases, while the chosen
        // anchor is the same.
        bool firstBucket;
        bool crossesTileBorder;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        TileView view;
        FakeSymbolBucket empty({}, 1);
        FakeSymbolBucket bucket({nearRightEdge(u"shifted", 40, 4096, 30, leftThenRight())}, 2);
        bucket.variablePlacement = true;
        numberLabels(bucket, 5);
        TilePlacement placement(view.p);
        placement.setCollectPlacedSymbols(true);
        const LayerPlacementData layer = c.firstBucket ? view.layer({&bucket}) : view.layer({&empty, &bucket});
        placement.placeLayers({&layer});
        ASSERT_EQ(placement.candidates.size(), 1u);
        // Unshifted, the box ends 10 pixels short of the edge (40 - 30). Anchored Left, its 60
        // pixels start at the anchor: 40 lie inside the tile and 20 beyond it.
        EXPECT_EQ(placement.candidates[0].crossing.sectionLength, 20);
        EXPECT_TRUE(placement.placements[5].text);
        // Only the anchor that stays inside the tile is accepted.
        EXPECT_EQ(placement.anchorChoices[5].anchor, SymbolAnchorType::Right);
        ASSERT_EQ(placement.placedSymbols().size(), 1u);
        const PlacedLabelRecord& record = placement.placedSymbols()[0];
        EXPECT_EQ(record.crossesTileBorder, c.crossesTileBorder) << c.firstBucket;
        EXPECT_EQ(record.key, u"shifted");
        EXPECT_EQ(record.margin, 1024);
        EXPECT_EQ(record.layer, "labels");
        ASSERT_TRUE(record.textBox);
        // The tile's right edge is at pixel 256 of the image, and the 1024 margin moves it to
        // 1280. Anchored Right, the box ends near its anchor, at about 1024 + 216 = 1240.
        EXPECT_LT(record.textBox->x2, 1280);
    }
}

TEST(TilePlacement, AFirstAnchorThatAlreadyCrossesIsKept) {
    TileView view;
    FakeSymbolBucket empty({}, 1);
    // The box crosses before any shift, since its half width of 10 exceeds the 5 pixels to the
    // edge. That is the difference from the previous test: Left is kept here even though Right
    // would fit inside the tile.
    FakeSymbolBucket bucket({nearRightEdge(u"straddles", 5, 4096, 10, leftThenRight())}, 2);
    bucket.variablePlacement = true;
    numberLabels(bucket, 5);
    TilePlacement placement(view.p);
    const LayerPlacementData layer = view.layer({&empty, &bucket});
    placement.placeLayers({&layer});
    EXPECT_TRUE(placement.placements[5].text);
    EXPECT_EQ(placement.anchorChoices[5].anchor, SymbolAnchorType::Left);
}

TEST(TilePlacement, LineAndAvoidEdgesLayersAreNeverCandidates) {
    TileView view;
    // Both labels use the 5 and 10 geometry that yields a candidate in the first test, so only the
    // layout properties can keep them out.
    FakeSymbolBucket line({nearRightEdge(u"line", 5, 4096, 10)}, 1);
    style::SymbolLayoutProperties lineLayout;
    lineLayout.symbolPlacement = style::SymbolPlacementType::Line;
    line.setLayout(lineLayout);
    FakeSymbolBucket avoid({nearRightEdge(u"avoid", 5, 2048, 10)}, 2);
    style::SymbolLayoutProperties avoidLayout;
    avoidLayout.symbolAvoidEdges = true;
    avoid.setLayout(avoidLayout);
    numberLabels(line, 1);
    numberLabels(avoid, 2);
    TilePlacement placement(view.p);
    placement.setCollectPlacedSymbols(true);
    const LayerPlacementData layer = view.layer({&line, &avoid});
    placement.placeLayers({&layer});
    EXPECT_TRUE(placement.candidates.empty());
    // Both must stay inside the tile, so neither is placed; line labels are not recorded.
    EXPECT_FALSE(placement.placements[1].text);
    EXPECT_FALSE(placement.placements[2].text);
    // A record is made for a label that was tried but not placed, so one record does not mean one
    // visible label.
    ASSERT_EQ(placement.placedSymbols().size(), 1u);
    EXPECT_EQ(placement.placedSymbols()[0].key, u"avoid");
}

TEST(TilePlacement, NeighboursStayInsideTheWorldsRows) {
    struct Case {
        OverscaledTileID tile;
        // In the order above, below, left, right, with absent rows left out; the comparison is
        // sensitive to order.
        std::vector<WorldTileID> expected;
    };
    const Case cases[] = {
        {{2, 0, {2, 1, 1}}, {{0, {2, 1, 0}}, {0, {2, 1, 2}}, {0, {2, 0, 1}}, {0, {2, 2, 1}}}},
        // Top row: nothing above. Left column: the left neighbour is in the previous world copy.
        {{2, 0, {2, 0, 0}}, {{0, {2, 0, 1}}, {-1, {2, 3, 0}}, {0, {2, 1, 0}}}},
        // Bottom row: nothing below. Right column: the next world copy.
        {{3, 1, {2, 3, 3}}, {{1, {2, 3, 2}}, {1, {2, 2, 3}}, {2, {2, 0, 3}}}},
        {{0, 0, {0, 0, 0}}, {{-1, {0, 0, 0}}, {1, {0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        std::vector<WorldTileID> got;
        for (const TileNeighbour& n : tileNeighbours(c.tile))
            got.push_back(n.id);
        EXPECT_EQ(got, c.expected) << int(c.tile.canonical.z) << "/" << c.tile.canonical.x << "/" << c.tile.canonical.y;
    }
    const auto n = tileNeighbours({2, 0, {2, 1, 1}});
    // Adding the shift turns this tile's coordinates into the neighbour's: y = -100 above the top
    // edge becomes 8092 in the upper tile, and x = 8292 becomes 100 in the right one.
    EXPECT_EQ(n[0].shift, (std::array<float, 2>{0, 8192}));
    EXPECT_EQ(n[3].shift, (std::array<float, 2>{-8192, 0}));
}
