/*
 * Checks how heatmap points become quads: which points are kept, how vertices and indices are laid
 * out, and when a new segment begins. Most tests build a bucket directly from tile parameters and
 * a layer snapshot and read its shared vectors after one insert. The registry test instead has to
 * register the layer makers and set the layer type before a bucket can be made.
 */
#include "support/test_feature.hpp"

#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/layers/layer_makers_c.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/heatmap_layer.hpp>
#include <vdr/style/layers/generated/heatmap_layer_impl.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vdr;
using style::HeatmapLayer;

std::shared_ptr<const LayerPropertySnapshot> heatmapSnapshot(const std::string& id) {
    HeatmapLayer layer(id, "points");
    style::HeatmapEvaluatedPaint paint;
    // Radius and weight are constants, not functions of a feature.
    paint.heatmapRadius = style::PossiblyEvaluatedValue<float>(20.0f);
    paint.heatmapWeight = style::PossiblyEvaluatedValue<float>(2.0f);
    return std::make_shared<style::HeatmapLayerProperties>(
        staticImmutableCast<HeatmapLayer::Impl>(Immutable<style::Layer::Impl>(layer.impl())), paint);
}

BucketParameters parameters() {
    BucketParameters p;
    p.tileID = OverscaledTileID{3, 0, {3, 1, 2}};
    return p;
}

TEST(HeatmapBucket, TheRegistryMakesItWithBindersForEveryLayer) {
    registerLayerMakersC();
    const LayerPropertyGroup group{heatmapSnapshot("a"), heatmapSnapshot("b")};
    auto p = parameters();
    p.typeInfo = HeatmapLayer::Impl::staticTypeInfo();
    auto made = style::LayerRegistry::get().createBucket(p, group);
    auto* bucket = dynamic_cast<HeatmapBucket*>(made.get());
    ASSERT_NE(bucket, nullptr);
    ASSERT_EQ(bucket->paintPropertyBinders.size(), 2u);
    // Both layers share one bucket, yet each has its own binders, stored under its layer id.
    for (const auto& [id, binders] : bucket->paintPropertyBinders) {
        EXPECT_NE(binders.heatmapRadius, nullptr) << id;
        EXPECT_NE(binders.heatmapWeight, nullptr) << id;
    }
    EXPECT_FALSE(bucket->hasGeometry());
}

struct ClipCase {
    std::int16_t x, y;
    bool kept;
};

TEST(HeatmapBucket, PointsOutsideTheTileAreDroppedInEveryMode) {
    // The kept range on each axis is 0 to 8191. A point at 8192 lies at 0 in the next tile, so a
    // point on a shared edge is drawn by one tile and not by two.
    const ClipCase cases[] = {{8191, 0, true},  {8192, 0, false}, {-1, 0, false}, {0, 8191, true},
                              {0, 8192, false}, {0, -1, false},   {0, 0, true},   {4096, 4096, true}};
    for (const MapMode mode : {MapMode::Continuous, MapMode::Static}) {
        for (const auto& c : cases) {
            auto p = parameters();
            p.mode = mode;
            HeatmapBucket bucket(p, {heatmapSnapshot("a")});
            bucket.insertFeature(style::test::TestFeature(), {{{c.x, c.y}}}, {}, {}, 0, p.tileID.canonical);
            EXPECT_EQ(bucket.hasGeometry(), c.kept) << c.x << "," << c.y;
            EXPECT_EQ(bucket.sharedVertices->elements(), c.kept ? 4u : 0u);
        }
    }
}

TEST(HeatmapBucket, AKernelQuadCarriesItsCornerInTheLowBits) {
    HeatmapBucket bucket(parameters(), {heatmapSnapshot("a")});
    bucket.insertFeature(style::test::TestFeature(), {{{100, 200}, {300, 400}}}, {}, {}, 0, {3, 1, 2});
    // Each coordinate is doubled and the corner, 0 or 1, is added: x = 100 gives 200 and 201, y =
    // 200 gives 400 and 401. Halving a value gives back the point, and its lowest bit gives the
    // corner.
    const std::vector<gfx::Vertex2S> expected{{200, 400}, {201, 400}, {201, 401}, {200, 401},
                                              {600, 800}, {601, 800}, {601, 801}, {600, 801}};
    EXPECT_EQ(bucket.sharedVertices->vector(), expected);
    // A quad is two triangles that share the diagonal from corner 0 to corner 2; the second point
    // repeats the pattern with 4 added.
    const std::vector<std::uint16_t> triangles{0, 1, 2, 0, 3, 2, 4, 5, 6, 4, 7, 6};
    EXPECT_EQ(bucket.sharedTriangles->vector(), triangles);
    ASSERT_EQ(bucket.segments.size(), 1u);
    EXPECT_EQ(bucket.segments[0].vertexLength, 8u);
    EXPECT_EQ(bucket.segments[0].indexLength, 12u);
    // Every layer's binders follow the vertices.
    EXPECT_EQ(bucket.paintPropertyBinders.at("a").heatmapWeight->vertexCount(), 0u);
}

TEST(HeatmapBucket, The16384thPointStartsASecondSegment) {
    HeatmapBucket bucket(parameters(), {heatmapSnapshot("a")});
    TilePointList points;
    // The x values wrap at 8192 and y is 0 or 1, so every point is inside the tile and none is
    // dropped.
    for (int i = 0; i < 16384; ++i)
        points.push_back({std::int16_t(i % 8192), std::int16_t(i / 8192)});
    bucket.insertFeature(style::test::TestFeature(), {points}, {}, {}, 0, {3, 1, 2});
    ASSERT_EQ(bucket.segments.size(), 2u);
    // 16383 points use 65532 vertices. Four more would make 65536, beyond what a segment with
    // 16-bit indices takes, so the last point opens a new one.
    EXPECT_EQ(bucket.segments[0].vertexLength, 65532u);
    EXPECT_EQ(bucket.segments[1].vertexOffset, 65532u);
    EXPECT_EQ(bucket.segments[1].indexOffset, 16383u * 6);
    EXPECT_EQ(bucket.segments[1].vertexLength, 4u);
    // Indices restart at the segment's first vertex.
    EXPECT_EQ(bucket.sharedTriangles->vector()[16383 * 6], 0u);
}

}  // namespace
