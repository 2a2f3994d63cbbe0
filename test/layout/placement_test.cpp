/*
 * Places made-up labels on a 400 by 300 viewport and checks which texts and icons are shown, which
 * anchors were tried and which boxes reached the collision grid. A typical test numbers the labels
 * of a bucket, wraps it in layer data, calls placeLayers and reads the tables of the placement.
 * Layer data points at its buckets, so a layout changed later is seen when the same layer is
 * placed again. Tile units are pixels, while grid queries use pixels plus the margin, 100 without
 * pitch. The last tests compare heap allocations of small and large runs.
 */
#include "placement_test_support.hpp"

#include <vdr/layout/cross_tile_symbol_index.hpp>

#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::test;
using style::SymbolAnchorType;

namespace {

// Records the anchors placement asks about.
class RecordingPlacement final : public Placement {
public:
    using Placement::Placement;
    // In the order of asking, with repeats kept, so that a second pass over the same anchors shows
    // up.
    std::vector<SymbolAnchorType> tried;

protected:
    bool acceptsVariableAnchor(const CollisionBox&, SymbolAnchorType anchor, const std::array<float, 2>&,
                               const std::vector<SymbolAnchorType>&, const mat4&, float) override {
        // Accepting every anchor leaves the decision to the collision test alone.
        tried.push_back(anchor);
        return true;
    }
};

// Puts an obstacle into the placed grid, its corners given in viewport pixels. Call it before
// placeLayers, since only labels placed afterwards can collide with it.
void block(Placement& placement, float x1, float y1, float x2, float y2) {
    CollisionShape obstacle = boxShape(0, 0, x1, y1, x2, y2, 99);
    std::vector<ScreenShape> shapes;
    // The grid begins one margin outside the viewport, and the margin depends on the pitch, so it
    // is read from the index. At margin 100 the pixels 220 to 230 become 320 to 330 in the grid.
    const float m = placement.collisionIndex.getMargin();
    shapes.push_back({{x1 + m, y1 + m, x2 + m, y2 + m}, ScreenShape::Box});
    // The position comes from the shapes, one for each box of the obstacle. The last argument is
    // the collision group, 0 here.
    placement.collisionIndex.insertFeature(obstacle, shapes, false, 999, 0);
}

// Zero offsets, in the order Left, Top, Right. That order is what the recorded tries are compared
// with.
VariableAnchorOffsetCollection threeAnchors() {
    return VariableAnchorOffsetCollection(
        {{SymbolAnchorType::Left, {0, 0}}, {SymbolAnchorType::Top, {0, 0}}, {SymbolAnchorType::Right, {0, 0}}});
}

// Places the layer three times, each placement made from the one before as the map makes them, then once more:
// the heap allocations of that last placement, which it leaves in placement.
std::uint64_t allocationsOfAPlacementAfterOthers(const std::shared_ptr<PlacementParameters>& p,
                                                 const LayerPlacementData& layer,
                                                 std::shared_ptr<Placement>& placement) {
    // The rounds before the measured one let tables and lists grow to the size this layer needs.
    // From the third round on, there is an older placement to drop, whose storage can be used
    // again.
    for (int i = 0; i < 3; ++i) {
        auto next = Placement::create(p, placement);
        next->placeLayers({&layer});
        placement = std::move(next);
    }
    // The count takes in create as well as placeLayers, because taking over old storage belongs to
    // the cost of a placement. Handing the result to the caller comes after the second reading and
    // is not counted.
    const std::uint64_t before = threadAllocations();
    auto last = Placement::create(p, placement);
    last->placeLayers({&layer});
    const std::uint64_t made = threadAllocations() - before;
    placement = std::move(last);
    return made;
}

}  // namespace

TEST(Placement, CreateByMapMode) {
    EXPECT_TRUE(Placement::create(placementParameters(MapMode::Continuous))->fadingEnabled());
    EXPECT_FALSE(Placement::create(placementParameters(MapMode::Static))->fadingEnabled());
    auto tile = Placement::create(placementParameters(MapMode::Tile));
    EXPECT_FALSE(tile->fadingEnabled());
    // The wide margin belongs to tile mode, where the other modes have 100 at this pitch.
    EXPECT_EQ(tile->collisionIndex.getMargin(), 1024);
    EXPECT_NE(dynamic_cast<StaticPlacement*>(tile.get()), nullptr);
    // At most two placements stay alive.
    auto first = Placement::create(placementParameters());
    auto second = Placement::create(placementParameters(), first);
    // Making the third cuts the link from the second to the first. Without that cut each placement
    // would hold the one before it, and the chain would grow for as long as the map runs.
    auto third = Placement::create(placementParameters(), second);
    EXPECT_EQ(third->previousPlacement, second);
    EXPECT_EQ(second->previousPlacement, nullptr);
}

// With overlap allowed, the anchors are first tried without overlap and then once more with it.
// The obstacle fills the viewport, so Left, Top and Right fail in the first pass and Left succeeds
// at once in the second, which makes four tries.
TEST(Placement, VariableAnchorsAreTriedTwiceWithOverlapAllowed) {
    auto p = placementParameters();
    FakeSymbolBucket bucket({makeLabel(u"a", 200, 150, {-10, -5, 10, 5}, std::nullopt, threeAnchors())});
    numberLabels(bucket);
    style::SymbolLayoutProperties layout;
    layout.textAllowOverlap = true;
    bucket.setLayout(layout);
    bucket.variablePlacement = true;

    RecordingPlacement placement(p, nullptr);
    block(placement, 0, 0, 400, 300);
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement.placeLayers({&layer});
    EXPECT_EQ(placement.tried, (std::vector<SymbolAnchorType>{SymbolAnchorType::Left, SymbolAnchorType::Top,
                                                              SymbolAnchorType::Right, SymbolAnchorType::Left}));
    // The entry is checked for before it is read, so that a label never dealt with fails here and
    // not as a hidden text.
    ASSERT_TRUE(placement.placements.contains(1));
    EXPECT_TRUE(placement.placements[1].text);
    ASSERT_TRUE(placement.anchorChoices.contains(1));
    EXPECT_EQ(placement.anchorChoices[1].anchor, SymbolAnchorType::Left);

    // Off the grid not even overlap helps: all six tries are made.
    FakeSymbolBucket far({makeLabel(u"far", -900, 150, {-10, -5, 10, 5}, std::nullopt, threeAnchors())});
    numberLabels(far);
    far.setLayout(layout);
    far.variablePlacement = true;
    // The box spans x -910 to -890, or -810 to -790 with the margin. Its right edge is below 0,
    // outside the grid, so three anchors fail in both passes.
    RecordingPlacement offGrid(p, nullptr);
    const LayerPlacementData farLayer = layerOf({&far}, *p);
    offGrid.placeLayers({&farLayer});
    EXPECT_EQ(offGrid.tried.size(), 6u);
    EXPECT_FALSE(offGrid.anchorChoices.contains(1));

    // Without overlap: each anchor once, nothing placed, no choice recorded.
    bucket.setLayout({});
    // A new placement starts with an empty grid, so the obstacle has to be put in again. The layer
    // can stay, as it reads the new layout through its bucket.
    RecordingPlacement strict(p, nullptr);
    block(strict, 0, 0, 400, 300);
    strict.placeLayers({&layer});
    EXPECT_EQ(strict.tried.size(), 3u);
    EXPECT_FALSE(strict.placements[1].text);
    EXPECT_FALSE(strict.anchorChoices.contains(1));
}

TEST(Placement, ThePreviousAnchorGoesFirstAndAloneWhenPitched) {
    struct Case {
        double pitch;
        std::vector<SymbolAnchorType> tried;
    };
    for (const Case& c : {Case{0, {SymbolAnchorType::Top, SymbolAnchorType::Left, SymbolAnchorType::Right}},
                          Case{0.5, {SymbolAnchorType::Top}}}) {
        auto p = placementParameters(MapMode::Continuous, c.pitch);
        FakeSymbolBucket bucket({makeLabel(u"a", 200, 150, {-10, -5, 10, 5}, std::nullopt, threeAnchors())});
        numberLabels(bucket);
        bucket.variablePlacement = true;
        // The earlier placement is filled in by hand and never run. The tables only need an entry
        // under id 1, the id numberLabels gives to the single label.
        auto previous = std::make_shared<Placement>(p, nullptr);
        previous->anchorChoices[1] = AnchorChoice{0, 0, 20, 10, SymbolAnchorType::Top, 1, std::nullopt};
        previous->placements[1] = {true, false, false};
        RecordingPlacement placement(p, previous);
        // Blocking the whole viewport makes each try fail, so the full order is recorded. With
        // free space the list would end at the first anchor that fits.
        block(placement, 0, 0, 400, 300);
        const LayerPlacementData layer = layerOf({&bucket}, *p);
        placement.placeLayers({&layer});
        EXPECT_EQ(placement.tried, c.tried) << c.pitch;
        // Not placed: the previous choice is kept so the label can fade out where it was.
        ASSERT_TRUE(placement.anchorChoices.contains(1));
        EXPECT_EQ(placement.anchorChoices[1].anchor, SymbolAnchorType::Top);
    }
}

// A part that does not fit takes the other down with it, unless the part that failed is optional.
// With only the text optional, a blocked text leaves the icon shown, but a blocked icon hides the
// text too.
TEST(Placement, OptionalAndAlwaysShowRules) {
    struct Case {
        bool textOptional, iconOptional, textFits, iconFits;
        bool text, icon;
    };
    const Case cases[] = {
        {false, false, true, true, true, true},    {false, false, false, true, false, false},
        {false, false, true, false, false, false}, {true, false, false, true, false, true},
        {true, false, true, false, false, false},  {false, true, true, false, true, false},
        {true, true, false, true, false, true},    {true, true, true, false, true, false},
    };
    // Each case gets its own bucket and placement, so no obstacle or label is left over from the
    // case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textOptional << c.iconOptional << c.textFits << c.iconFits);
        auto p = placementParameters();
        // Text to the right of the anchor, icon to its left.
        FakeSymbolBucket bucket({makeLabel(u"a", 200, 150, {5, -5, 40, 5}, std::array<float, 4>{-20, -5, -5, 5})});
        numberLabels(bucket);
        style::SymbolLayoutProperties layout;
        layout.textOptional = c.textOptional;
        layout.iconOptional = c.iconOptional;
        bucket.setLayout(layout);
        Placement placement(p, nullptr);
        // The text covers x 205 to 240 and the icon 180 to 195. This obstacle at 220 to 230 hits
        // the text alone, and the one at 185 to 190 hits the icon alone.
        if (!c.textFits)
            block(placement, 220, 145, 230, 155);
        if (!c.iconFits)
            block(placement, 185, 145, 190, 155);
        const LayerPlacementData layer = layerOf({&bucket}, *p);
        placement.placeLayers({&layer});
        EXPECT_EQ(placement.placements[1].text, c.text);
        EXPECT_EQ(placement.placements[1].icon, c.icon);
        // What is shown was inserted: a later label over the text collides only when it was.
        const auto all = [](const IndexedFeatureRef& k) { return k.bucketInstance == 1; };
        // The probe is pixel 230, 150 plus the margin, inside the text box. It also touches the
        // text obstacle, which ends at 330, so the predicate has to count labels of bucket 1 only.
        EXPECT_EQ(placement.collisionIndex.placed().hitTest(ScreenCollisionIndex::Grid::Box{330, 250, 331, 251}, all),
                  c.text);
    }

    // Allowed to overlap everything: shown even where it cannot be placed (off the grid).
    auto p = placementParameters();
    // The text ends at x -490, or -390 in the grid, well left of its edge at 0.
    FakeSymbolBucket bucket({makeLabel(u"far", -500, 150, {-10, -5, 10, 5}, std::array<float, 4>{-5, -5, 5, 5})});
    numberLabels(bucket);
    style::SymbolLayoutProperties layout;
    layout.textAllowOverlap = true;
    layout.iconAllowOverlap = true;
    bucket.setLayout(layout);
    Placement placement(p, nullptr);
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement.placeLayers({&layer});
    EXPECT_TRUE(placement.placements[1].text);
    EXPECT_TRUE(placement.placements[1].icon);
    // The query covers the entire grid and accepts any entry. Both parts are shown, yet neither
    // was stored, so they cannot block later labels.
    EXPECT_FALSE(placement.collisionIndex.placed().hitTest(ScreenCollisionIndex::Grid::Box{-1, -1, 1e5, 1e5},
                                                           [](const IndexedFeatureRef&) { return true; }));
}

// Three labels share one spot: a from source one, b and c from source two. When sources collide
// with each other only a is shown. When they do not, b is shown as well, but c still loses to b
// within their source.
TEST(Placement, CollisionGroupsPerSource) {
    for (const bool crossSources : {true, false}) {
        auto p = placementParameters();
        p->crossSourceCollisions = crossSources;
        FakeSymbolBucket a({makeLabel(u"a", 200, 150, {-10, -5, 10, 5})}, 1);
        FakeSymbolBucket b({makeLabel(u"b", 200, 150, {-10, -5, 10, 5})}, 2);
        FakeSymbolBucket c({makeLabel(u"c", 200, 150, {-10, -5, 10, 5})}, 3);
        // The ids must differ. With a shared id, the later labels would be passed over as repeats
        // and not because of a collision.
        numberLabels(a, 1);
        numberLabels(b, 2);
        numberLabels(c, 3);
        LayerPlacementData layer = layerOf({&a}, *p, "one");
        // Added by hand because layerOf gives all its buckets the same source.
        layer.placementData.push_back({&b, pixelTile(*p), nullptr, "two", std::nullopt});
        layer.placementData.push_back({&c, pixelTile(*p), nullptr, "two", std::nullopt});
        Placement placement(p, nullptr);
        placement.placeLayers({&layer});
        EXPECT_TRUE(placement.placements[1].text);
        // This label is the one whose result depends on the setting; a meets an empty grid and c
        // meets a label in either case.
        EXPECT_EQ(placement.placements[2].text, !crossSources) << crossSources;
        EXPECT_FALSE(placement.placements[3].text) << crossSources;
        if (crossSources) {
            // With collisions across sources there is one group for all, and having no predicate
            // means that any stored label blocks.
            EXPECT_EQ(placement.collisionGroups.get("two").id, 0);
            EXPECT_FALSE(placement.collisionGroups.get("two").predicate.has_value());
        } else {
            // Group ids count up from 1 in the order the sources come in the layer, which leaves 0
            // to the shared group.
            EXPECT_EQ(placement.collisionGroups.get("one").id, 1);
            EXPECT_EQ(placement.collisionGroups.get("two").id, 2);
        }
    }
}

// Two tiles carry the same label under id 7. The one held for fading comes first in the layer but
// must not claim the id, or the label would vanish together with its old tile.
TEST(Placement, HeldForFadeTilesLeaveTheirLabelsToOthers) {
    auto p = placementParameters();
    FakeSymbolBucket fading({makeLabel(u"a", 200, 150, {-10, -5, 10, 5})}, 1);
    FakeSymbolBucket parent({makeLabel(u"a", 300, 150, {-10, -5, 10, 5})}, 2);
    numberLabels(fading, 7);
    numberLabels(parent, 7);
    LayerPlacementData layer{"labels", {}};
    layer.placementData.push_back({&fading, pixelTile(*p, true), nullptr, "s", std::nullopt});
    layer.placementData.push_back({&parent, pixelTile(*p), nullptr, "s", std::nullopt});
    Placement placement(p, nullptr);
    placement.placeLayers({&layer});
    ASSERT_TRUE(placement.placements.contains(7));
    EXPECT_TRUE(placement.placements[7].text);
    // The parent's label was the one inserted.
    const auto all = [](const IndexedFeatureRef& k) { return true; };
    // Pixel 300, 150 plus the margin is the centre of the parent's label. The next probe is the
    // centre of the fading one, which must not be in the grid.
    EXPECT_TRUE(placement.collisionIndex.placed().hitTest(ScreenCollisionIndex::Grid::Box{400, 250, 401, 251}, all));
    EXPECT_FALSE(placement.collisionIndex.placed().hitTest(ScreenCollisionIndex::Grid::Box{300, 250, 301, 251}, all));
    // Within one layer a second bucket does not place an id again.
    FakeSymbolBucket again({makeLabel(u"a", 100, 100, {-10, -5, 10, 5})}, 3);
    numberLabels(again, 7);
    layer.placementData.push_back({&again, pixelTile(*p), nullptr, "s", std::nullopt});
    Placement second(p, nullptr);
    // The parent comes before the new bucket and has already used id 7, so nothing is stored at
    // pixel 100, 100, which is 200, 200 in the grid.
    second.placeLayers({&layer});
    EXPECT_FALSE(second.collisionIndex.placed().hitTest(ScreenCollisionIndex::Grid::Box{200, 200, 201, 201}, all));
}

// The call to numberLabels is missing here, so the label has no id to be stored under.
TEST(Placement, LabelsWithoutIdsAreMarkedFailed) {
    auto p = placementParameters();
    FakeSymbolBucket bucket({makeLabel(u"a", 200, 150, {-10, -5, 10, 5})});
    Placement placement(p, nullptr);
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement.placeLayers({&layer});
    EXPECT_TRUE(placement.placements.empty());
    // The mark is set on the instance in the bucket, so it outlives this placement.
    EXPECT_TRUE(bucket.instances[0].isCorrupted());
    // The bucket is still entered under its instance id 1, although none of its labels was placed.
    EXPECT_EQ(placement.queryData.count(1), 1u);
}

// The boxes span y 132 to 148 and 142 to 158, so they overlap from 142 to 148 and only one can be
// shown. The result then tells which was placed first. Id 1 is the back label and id 2 the front
// one.
TEST(Placement, ViewportYOrderPlacesTheFrontLabelFirst) {
    auto p = placementParameters();
    // Two overlapping labels: the lower one on screen (larger y) is in front.
    FakeSymbolBucket bucket(
        {makeLabel(u"back", 200, 140, {-10, -8, 10, 8}), makeLabel(u"front", 200, 150, {-10, -8, 10, 8})});
    numberLabels(bucket);
    style::SymbolLayoutProperties layout;
    layout.symbolZOrder = style::SymbolZOrderType::ViewportY;
    bucket.setLayout(layout);
    Placement placement(p, nullptr);
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement.placeLayers({&layer});
    EXPECT_FALSE(placement.placements[1].text);
    EXPECT_TRUE(placement.placements[2].text);
    // In source order the first one wins.
    bucket.setLayout({});
    Placement source(p, nullptr);
    source.placeLayers({&layer});
    EXPECT_TRUE(source.placements[1].text);
    EXPECT_FALSE(source.placements[2].text);
}

// A moving camera places labels again every 300 ms and writes their opacities: the ids met on the way go
// into one table, whose room grows by doubling: forty times the labels cost a few allocations more, not one
// for each label.
TEST(Placement, OpacityWritesAllocateTheSameForManyLabels) {
    // Labels stand 10 pixels apart, 40 to a row, in boxes 2 pixels wide. None touch, and 800 of
    // them fill 20 rows down to y 190, all inside the viewport.
    const auto allocationsFor = [](int labels) {
        auto p = placementParameters();
        std::vector<SymbolInstance> instances;
        for (int i = 0; i < labels; ++i)
            instances.push_back(makeLabel(u"a", float(i % 40) * 10, float(i / 40) * 10, {-1, -1, 1, 1}));
        FakeSymbolBucket bucket(std::move(instances));
        numberLabels(bucket);
        const LayerPlacementData layer = layerOf({&bucket}, *p);
        Placement placement(p, nullptr);
        placement.placeLayers({&layer});
        // The first writes size the bucket's vertex vectors, which keep their room.
        placement.updateLayerBuckets(layer, p->transformState, true);
        const std::uint64_t before = threadAllocations();
        // The same call as before, now counted on its own, with all setup behind it.
        placement.updateLayerBuckets(layer, p->transformState, true);
        return threadAllocations() - before;
    };
    const std::uint64_t few = allocationsFor(20);
    const std::uint64_t many = allocationsFor(800);
    // Going from 20 to 800 labels takes about six doublings, which fits into the slack of 20. One
    // allocation for each label would add 780.
    EXPECT_LE(many, few + 20) << "few " << few << ", many " << many;
}

// A moving camera places labels again and again, each placement made from the one before; the one before that is
// dropped then. Its grids, tables and lists serve the new placement, so placing many labels costs the heap no more
// than placing a few, with variable anchors or without.
TEST(Placement, APlacementAfterOthersAllocatesTheSameForManyLabels) {
    const auto allocationsFor = [](int labels, bool variable) {
        auto p = placementParameters();
        std::vector<SymbolInstance> instances;
        for (int i = 0; i < labels; ++i)
            instances.push_back(makeLabel(u"a", float(i % 40) * 10, float(i / 40) * 10, {-1, -1, 1, 1}, std::nullopt,
                                          variable ? std::optional(threeAnchors()) : std::nullopt));
        FakeSymbolBucket bucket(std::move(instances));
        bucket.variablePlacement = variable;
        numberLabels(bucket);
        const LayerPlacementData layer = layerOf({&bucket}, *p);
        std::shared_ptr<Placement> placement;
        const std::uint64_t made = allocationsOfAPlacementAfterOthers(p, layer, placement);
        // The counts below show that the work was really done. If labels were left out, a low
        // number of allocations would prove nothing.
        std::size_t shown = 0;
        for (const auto& [id, joint] : placement->placements)
            shown += joint.text ? 1 : 0;
        EXPECT_EQ(shown, std::size_t(labels));
        EXPECT_EQ(placement->opacities.size(), std::size_t(labels));
        // Choices are recorded only for labels with variable anchors.
        EXPECT_EQ(placement->anchorChoices.size(), variable ? std::size_t(labels) : 0);
        return made;
    };
    for (const bool variable : {false, true}) {
        const std::uint64_t few = allocationsFor(20, variable);
        const std::uint64_t many = allocationsFor(800, variable);
        EXPECT_LE(many, few + 20) << "few " << few << ", many " << many << ", variable anchors " << variable;
    }
}

// Each bucket's labels are placed in an order worked out for it; at a pitch the labels shown before go first. The
// order lives in lists the placement keeps, so that many buckets cost the heap no more than a few.
TEST(Placement, APlacementAfterOthersAllocatesTheSameForManyBuckets) {
    const auto allocationsFor = [](int buckets, double pitch) {
        auto p = placementParameters(MapMode::Continuous, pitch);
        // The layer keeps plain pointers, so the buckets must outlive it. Holding each through its
        // own pointer keeps its address the same while the list grows.
        std::vector<std::unique_ptr<FakeSymbolBucket>> owned;
        std::vector<FakeSymbolBucket*> list;
        for (int b = 0; b < buckets; ++b) {
            std::vector<SymbolInstance> instances;
            for (int i = 0; i < 10; ++i)
                instances.push_back(makeLabel(u"a", float(i) * 10, float(b) * 4, {-1, -1, 1, 1}));
            // Instance ids differ, since queryData has one entry for each and its size is compared
            // with the number of buckets.
            owned.push_back(std::make_unique<FakeSymbolBucket>(std::move(instances), std::uint32_t(b + 1)));
            // Ten ids for each bucket: 1 to 10, then 11 to 20, and so on. Overlapping ranges would
            // make later buckets skip labels as already placed.
            numberLabels(*owned.back(), std::uint32_t(b * 10 + 1));
            list.push_back(owned.back().get());
        }
        const LayerPlacementData layer = layerOf(list, *p);
        std::shared_ptr<Placement> placement;
        const std::uint64_t made = allocationsOfAPlacementAfterOthers(p, layer, placement);
        EXPECT_EQ(placement->queryData.size(), std::size_t(buckets));
        return made;
    };
    // The second pitch brings in the extra step that sorts labels shown before to the front.
    for (const double pitch : {0.0, 0.7}) {
        const std::uint64_t few = allocationsFor(2, pitch);
        const std::uint64_t many = allocationsFor(60, pitch);
        // There are 58 more buckets in the large run, so even one list allocated for each would go
        // past the slack.
        EXPECT_LE(many, few + 20) << "few " << few << ", many " << many << ", pitch " << pitch;
    }
}
