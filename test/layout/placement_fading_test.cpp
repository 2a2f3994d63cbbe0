#include "placement_test_support.hpp"

#include <vdr/layout/placement_tracker.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

using namespace vdr;
using namespace vdr::test;

namespace {

std::shared_ptr<Placement> placeOnce(const std::shared_ptr<PlacementParameters>& p, FakeSymbolBucket& bucket,
                                     std::shared_ptr<Placement> previous) {
    auto placement = Placement::create(p, std::move(previous));
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement->placeLayers({&layer});
    return placement;
}

std::vector<float> packed(const std::vector<SymbolOpacityVertex>& v) {
    std::vector<float> out;
    for (const auto& x : v)
        out.push_back(x.packed);
    return out;
}

}  // namespace

TEST(PlacementFading, ProgressOverTheDefaultDurationAndAfterZoomingOut) {
    auto previous = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 5), nullptr);
    auto same = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 5), previous);
    same->commitOpacities();
    EXPECT_FLOAT_EQ(same->fadeProgress(150 * ms), 0.5f);
    EXPECT_FLOAT_EQ(same->fadeProgress(300 * ms), 1.0f);

    // Zoomed out by 0.75 since the previous placement.
    auto previous2 = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 5), nullptr);
    auto zoomedOut = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 4.25), previous2);
    zoomedOut->commitOpacities();
    EXPECT_FLOAT_EQ(zoomedOut->zoomAdjustment, 0.5f);
    EXPECT_FLOAT_EQ(zoomedOut->fadeProgress(150 * ms), 1.0f);

    // A set duration, and no fading at all.
    auto p = placementParameters();
    p->transitionOptions.duration = 100 * ms;
    EXPECT_FLOAT_EQ(Placement(p, nullptr).fadeProgress(25 * ms), 0.25f);
    p->transitionOptions.duration = 0;
    EXPECT_FLOAT_EQ(Placement(p, nullptr).fadeProgress(25 * ms), 1.0f);
    p->transitionOptions = style::TransitionTiming(std::nullopt, std::nullopt, false);
    EXPECT_FLOAT_EQ(Placement(p, nullptr).fadeProgress(25 * ms), 1.0f);
    EXPECT_FLOAT_EQ(StaticPlacement(placementParameters(MapMode::Static)).fadeProgress(25 * ms), 1.0f);
}

TEST(PlacementFading, LabelsFadeInAndOut) {
    // An on-screen label fades in; an offscreen one skips the fade.
    FakeSymbolBucket bucket(
        {makeLabel(u"on", 200, 150, {-10, -5, 10, 5}), makeLabel(u"off", 200, 350, {-10, -5, 10, 5})});
    numberLabels(bucket);
    auto start = std::make_shared<Placement>();
    auto first = placeOnce(placementParameters(MapMode::Continuous, 0, 0), bucket, start);
    ASSERT_TRUE(first->opacities.contains(1) && first->opacities.contains(2));
    EXPECT_FLOAT_EQ(first->opacities[1].text.opacity, 0);
    EXPECT_TRUE(first->opacities[1].text.placed);
    EXPECT_FLOAT_EQ(first->opacities[2].text.opacity, 1);
    EXPECT_EQ(first->fadeStartTime, 0);

    auto second = placeOnce(placementParameters(MapMode::Continuous, 0, 150 * ms), bucket, first);
    EXPECT_FLOAT_EQ(second->opacities[1].text.opacity, 0.5f);
    // Nothing changed its placed state: the fade started with the first placement.
    EXPECT_EQ(second->fadeStartTime, 0);

    // The label goes away: it fades out and is dropped once both parts reach 0.
    FakeSymbolBucket empty({});
    auto third = placeOnce(placementParameters(MapMode::Continuous, 0, 250 * ms), empty, second);
    ASSERT_TRUE(third->opacities.contains(1));
    // 0.5 plus the 100 ms since the second placement.
    EXPECT_FLOAT_EQ(third->opacities[1].text.opacity, 0.5f + 1.0f / 3);
    EXPECT_FALSE(third->opacities[1].text.placed);
    EXPECT_EQ(third->fadeStartTime, 250 * ms);
    auto fourth = placeOnce(placementParameters(MapMode::Continuous, 0, 400 * ms), empty, third);
    EXPECT_FLOAT_EQ(fourth->opacities[1].text.opacity, 0.5f + 1.0f / 3 - 0.5f);
    auto fifth = placeOnce(placementParameters(MapMode::Continuous, 0, 800 * ms), empty, fourth);
    EXPECT_FALSE(fifth->opacities.contains(1));
    EXPECT_FALSE(fifth->opacities.contains(2));
}

// A fade stated as lasting the clock's whole range keeps a late placement
// recent; the end of its period does not wrap into the past.
TEST(PlacementFading, LongestFadeKeepsALatePlacementRecent) {
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t late = longest / 2;
    auto parameters = placementParameters(MapMode::Continuous, 0, late, 5);
    parameters->transitionOptions = style::TransitionTiming(longest);
    auto placement = std::make_shared<Placement>(parameters, nullptr);
    placement->commitOpacities();
    PlacementTracker tracker;
    tracker.setPlacement(placement);
    EXPECT_TRUE(tracker.isPlacementRecent(late + 1000 * ms, 5, std::nullopt));
    EXPECT_TRUE(tracker.isPlacementRecent(longest - 1, 5, std::nullopt));
}

TEST(PlacementFading, TrackerDecidesWhenToPlaceAgain) {
    PlacementTracker tracker;
    // The tracker's first placement is an empty one committed at time 0.
    EXPECT_TRUE(tracker.isFading(0));
    EXPECT_FALSE(tracker.isFading(300 * ms));
    auto previous = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 5), nullptr);
    auto placement = std::make_shared<Placement>(placementParameters(MapMode::Continuous, 0, 0, 5), previous);
    placement->commitOpacities();
    tracker.setPlacement(placement);
    EXPECT_TRUE(tracker.isPlacementRecent(31 * ms, 5, std::nullopt));
    EXPECT_FALSE(tracker.isPlacementRecent(31 * ms, 5, 30 * ms));
    EXPECT_FALSE(tracker.isPlacementRecent(300 * ms, 5, std::nullopt));
    // Zoomed out by half of 1.5 levels: half the period.
    EXPECT_TRUE(tracker.isPlacementRecent(149 * ms, 4.25, std::nullopt));
    EXPECT_FALSE(tracker.isPlacementRecent(151 * ms, 4.25, std::nullopt));
    // By 1.5 levels: the very next frame places again.
    EXPECT_FALSE(tracker.isPlacementRecent(1, 3.5, std::nullopt));

    tracker.placementPending = true;
    EXPECT_TRUE(tracker.isFading(10 * ms * 1000));
    tracker.setPlacement(placement);
    EXPECT_FALSE(tracker.placementPending);
    auto still = std::make_shared<StaticPlacement>(placementParameters(MapMode::Static));
    tracker.setPlacement(still);
    EXPECT_FALSE(tracker.isPlacementRecent(0, 5, std::nullopt));
    tracker.placementPending = true;
    EXPECT_FALSE(tracker.isFading(0));
}

TEST(PlacementFading, OpacityVerticesAndDuplicates) {
    auto p = placementParameters(MapMode::Continuous, 0, 300 * ms);
    FakeSymbolBucket first({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}), makeLabel(u"b", 300, 100, {-10, -5, 10, 5})},
                           1);
    FakeSymbolBucket second({makeLabel(u"a", 100, 100, {-10, -5, 10, 5})}, 2);
    numberLabels(first);
    numberLabels(second);
    LayerPlacementData layer = layerOf({&first, &second}, *p);
    // Faded in fully over 300 ms.
    auto earlier = placementParameters(MapMode::Continuous, 0, 0);
    auto start = std::make_shared<Placement>(earlier, std::make_shared<Placement>());
    start->placeLayers({&layer});
    Placement placement(p, start);
    placement.placeLayers({&layer});
    ASSERT_TRUE(placement.placements[1].text);

    placement.updateLayerBuckets(layer, p->transformState, true);
    // Placed and fully opaque: 255; four vertices per glyph quad.
    EXPECT_EQ(packed(first.buffer(SymbolQuadBuffer::Text).opacity), std::vector<float>(8, 255.0f));
    EXPECT_FALSE(first.placedSymbols(SymbolQuadBuffer::Text)[0].hidden);
    // The same id in the second bucket of the layer is hidden.
    EXPECT_EQ(packed(second.buffer(SymbolQuadBuffer::Text).opacity), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(second.placedSymbols(SymbolQuadBuffer::Text)[0].hidden);
    EXPECT_EQ(first.opacityRewrites, 1);
    EXPECT_EQ(first.sortCalls, 1);
    EXPECT_TRUE(first.checkIntegrity({}));
    ASSERT_TRUE(placement.queryData.contains(1));
    EXPECT_EQ(placement.queryData[1].featureSortOrder, first.sortOrder);

    // Fading in from placed at opacity 0.5: (63 << 1) | 1.
    placement.opacities[1] = SymbolOpacity(SymbolOpacity(true, true, false), 0.5f, true, true);
    placement.updateLayerBuckets(layer, p->transformState, true);
    EXPECT_FLOAT_EQ(first.buffer(SymbolQuadBuffer::Text).opacity[0].packed, 127.0f);
}

TEST(PlacementFading, IncompleteIndexesLeaveHiddenOpacitiesAndOneLog) {
    LogCapture log;
    auto p = placementParameters(MapMode::Static);
    FakeSymbolBucket bucket({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}), makeLabel(u"b", 300, 100, {-10, -5, 10, 5}),
                             makeLabel(u"c", 300, 200, {-10, -5, 10, 5})});
    numberLabels(bucket);
    StaticPlacement placement(p);
    const LayerPlacementData layer = layerOf({&bucket}, *p);
    placement.placeLayers({&layer});
    // The second label points past the text buffer.
    bucket.instances[1].placedRightTextIndex = 17;
    placement.updateLayerBuckets(layer, p->transformState, true);
    const auto& opacity = bucket.buffer(SymbolQuadBuffer::Text).opacity;
    ASSERT_EQ(opacity.size(), bucket.buffer(SymbolQuadBuffer::Text).layoutVertices);
    // Placed (still at opacity 0 in a still image), then hidden for the rest.
    EXPECT_EQ(packed(opacity), (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bucket.sortCalls, 0);
    // Again, with the broken label now skipped: counts still match, no second record of ours.
    placement.updateLayerBuckets(layer, p->transformState, true);
    EXPECT_EQ(opacity.size(), bucket.buffer(SymbolQuadBuffer::Text).layoutVertices);
    EXPECT_EQ(log.all().size() > 0, true);
    std::size_t ours = 0;
    for (const auto& line : log.all())
        ours += line.find("Symbol opacities were incomplete") != std::string::npos;
    EXPECT_EQ(ours, 1u);
    EXPECT_TRUE(log.contains("SymbolInstance index corrupted with value=17", "ERROR"));

    // A bucket that does not count its layout vertices is padded to its dynamic vertices.
    FakeSymbolBucket other({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}), makeLabel(u"b", 300, 100, {-10, -5, 10, 5})});
    numberLabels(other);
    other.countsLayoutVertices = false;
    other.instances[0].placedRightTextIndex = 5;
    placement.updateBucketOpacities(other, p->transformState, *std::make_unique<CrossTileIDSet>());
    EXPECT_EQ(packed(other.buffer(SymbolQuadBuffer::Text).opacity), std::vector<float>(8, 0.0f));
}

TEST(PlacementFading, CollisionDebugVertices) {
    for (const bool debug : {false, true}) {
        auto p = placementParameters(MapMode::Static);
        p->debugOptions = debug ? 0x10 : 0;
        FakeSymbolBucket bucket({makeLabel(u"a", 100, 100, {-10, -5, 10, 5}, std::array<float, 4>{-3, -3, 3, 3})});
        numberLabels(bucket);
        // A line shape that is never placed: its circles get unplaced vertices, four per box.
        CollisionShape line(featureRef(), true);
        line.boxes.assign(3, {100, 100, -2, -2, 2, 2, 0});
        bucket.instances[0].verticalTextCollisionShape = line;
        bucket.allowVertical = true;
        style::SymbolLayoutProperties layout;
        layout.iconOptional = true;
        bucket.setLayout(layout);
        for (auto kind : {CollisionDebugBuffer::TextBoxes, CollisionDebugBuffer::IconBoxes,
                          CollisionDebugBuffer::TextCircles, CollisionDebugBuffer::IconCircles}) {
            bucket.debug[std::size_t(kind)].emplace();
            bucket.debugLayoutVertices[std::size_t(kind)] = 4;
        }
        bucket.instances[0].iconCollisionShape.alongLine = true;
        bucket.instances[0].iconCollisionShape.boxes.assign(2, {100, 100, -2, -2, 2, 2, 0});
        StaticPlacement placement(p);
        const LayerPlacementData layer = layerOf({&bucket}, *p);
        placement.placeLayers({&layer});
        placement.updateLayerBuckets(layer, p->transformState, true);
        const auto& textBoxes = *bucket.debug[std::size_t(CollisionDebugBuffer::TextBoxes)];
        ASSERT_EQ(textBoxes.size(), 4u);
        EXPECT_EQ(textBoxes[0].placed, 1);
        EXPECT_EQ(textBoxes[0].notUsed, 0);
        // The icon lies along a line: no box vertices, but circle vertices.
        EXPECT_TRUE(bucket.debug[std::size_t(CollisionDebugBuffer::IconBoxes)]->empty());
        const auto& iconCircles = *bucket.debug[std::size_t(CollisionDebugBuffer::IconCircles)];
        ASSERT_EQ(iconCircles.size(), 8u);
        for (const auto& v : iconCircles) {
            EXPECT_EQ(v.placed, 0);
            // With debugging the circles the test left unused are marked so.
            EXPECT_EQ(v.notUsed, debug ? 1 : 0);
        }
        // The vertical text shape lies along a line: no box vertices for it.
        EXPECT_EQ(textBoxes.size(), 4u);
        EXPECT_EQ(bucket.debug[std::size_t(CollisionDebugBuffer::TextCircles)]->size(), 0u);
    }
}
