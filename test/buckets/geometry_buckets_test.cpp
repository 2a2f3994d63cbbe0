/*
 * Checks how fill, circle, line and fill-extrusion buckets turn tile features into vertices,
 * 16-bit triangle indices, draw segments and per-layer paint data. The helpers build a layer
 * snapshot from evaluated paint and a feature from point lists; a test gives the snapshots to a
 * bucket, inserts features and reads the bucket's buffers back. Insertions append to what the
 * bucket already holds, so expected counts, offsets and indices depend on the order of calls.
 * Where paint is data driven, the query radius is asked for after the insertions, because it rests
 * on the largest value the bucket has met.
 */
#include <expression/expression_test_util.hpp>
#include <support/log_capture.hpp>
#include <support/test_feature.hpp>
#include <support/thread_allocations.hpp>

#include <vdr/gfx/geometry_too_long_exception.hpp>
#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/tile_geometry_util.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;
using style::ExpressionProperty;
using style::PossiblyEvaluatedValue;
using style::test::parseExpression;
using style::test::TestFeature;

namespace {

// At zoom 10 x and y run from 0 to 1023, so this is a valid tile. The tests pass it with their
// insertions, so no result here differs because of the tile.
const CanonicalTileID canonical{10, 500, 300};

// Builds a paint value that stays an expression: numberFrom("o") parses ["get", "o"], so the
// number comes from the feature's own property. That makes the paint data driven and gives the
// binder one entry per vertex, where a constant would give none.
PossiblyEvaluatedValue<float> numberFrom(const char* property) {
    return ExpressionProperty<float>(
        parseExpression(std::string(R"(["get", ")") + property + R"("])", style::type::Number));
}

TestFeature feature(FeatureGeometryType type, GeometryCollection geometry, PropertyMap properties = {}) {
    TestFeature f(std::move(properties), NullValue(), type);
    // Geometry is set after construction because the constructor takes just properties, id and
    // type. Tests then pass f.geometries beside f, so the feature must outlive the insert call.
    f.geometries = std::move(geometry);
    return f;
}

// Lists the corners in the order (x, y), (x + size, y), (x + size, y + size), (x, y + size).
// Coordinates are narrowed to 16 bits, so x + size and y + size must not exceed 32767. Whether the
// ring is closed changes the counts: walls and line segments run between consecutive points, so an
// open square has three and a closed one four.
TilePointList squareRing(int x, int y, int size, bool close = false) {
    TilePointList r{{std::int16_t(x), std::int16_t(y)},
                    {std::int16_t(x + size), std::int16_t(y)},
                    {std::int16_t(x + size), std::int16_t(y + size)},
                    {std::int16_t(x), std::int16_t(y + size)}};
    if (close) {
        r.push_back(r.front());
    }
    return r;
}

// The snapshot must be of the layer's own Properties type, hence the cast of the impl to
// Layer::Impl. It serves the layer kinds whose properties take crossfade parameters; circleLayer
// builds its snapshot itself because its constructor call has none.
template <typename Layer, typename Properties, typename Paint>
std::shared_ptr<const LayerPropertySnapshot> snapshot(const std::string& id, Paint paint) {
    Layer layer(id, "source");
    return std::make_shared<Properties>(staticImmutableCast<typename Layer::Impl>(layer.impl()), CrossfadeParameters{},
                                        std::move(paint));
}

std::shared_ptr<const LayerPropertySnapshot> fillLayer(const std::string& id, style::FillEvaluatedPaint paint = {}) {
    return snapshot<style::FillLayer, style::FillLayerProperties>(id, std::move(paint));
}

RenderLayerBase renderLayerFor(const LayerPropertySnapshot& properties) {
    return RenderLayerBase(properties.baseImpl);
}

// The heap allocations per insertion of the feature, over many insertions after a first one.
template <typename Bucket>
double allocationsPerInsert(Bucket& bucket, const TestFeature& f, int insertions) {
    // The first insertion is outside the measurement, so one-time setup does not count against the
    // limit. Buffer growth during the loop does count, but is spread over the insertions. The
    // bucket ends up with insertions + 1 copies of the feature, which callers rely on when they
    // check the vertex total.
    bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    const std::uint64_t before = vdr::test::threadAllocations();
    for (int i = 1; i <= insertions; ++i)
        bucket.insertFeature(f, f.geometries, {}, {}, std::size_t(i), canonical);
    return double(vdr::test::threadAllocations() - before) / insertions;
}

}  // namespace

TEST(FillBucket, LayersShareGeometryButNotBinders) {
    style::FillEvaluatedPaint dataDriven;
    dataDriven.fillOpacity = numberFrom("o");
    // Both layers draw the same four vertices, but "a" has constant opacity and "b" reads it from
    // the feature. Hence one shared vertex buffer with 4 elements, and binders with 0 and 4
    // entries.
    const LayerPropertiesByID layers{{"a", fillLayer("a")}, {"b", fillLayer("b", dataDriven)}};
    FillBucket bucket(layers, 10);
    ASSERT_EQ(bucket.binders.size(), 2u);
    const auto f = feature(FeatureGeometryType::Polygon, {squareRing(0, 0, 100)}, {{"o", 0.5}});
    bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    EXPECT_EQ(bucket.vertices->elements(), 4u);
    EXPECT_EQ(bucket.binders.at("a").fillOpacity->vertexCount(), 0u);
    EXPECT_EQ(bucket.binders.at("b").fillOpacity->vertexCount(), 4u);
    EXPECT_EQ(bucket.binders.at("b").fillOpacity->maxValue(), 0.5f);
    EXPECT_TRUE(bucket.hasGeometry());
    // A fresh bucket with the same layers has no geometry, so hasGeometry depends on what was
    // inserted and not on the layers or binders.
    EXPECT_FALSE(FillBucket(layers, 10).hasGeometry());
}

// A polygon 16-bit indices cannot address is left out with a warning; the
// feature's other polygons are drawn and the binders cover every vertex.
TEST(FillBucket, TooLongPolygonIsLeftOutAndTheRestDrawn) {
    vdr::test::LogCapture log;
    style::FillEvaluatedPaint dataDriven;
    dataDriven.fillOpacity = numberFrom("o");
    FillBucket bucket({{"a", fillLayer("a", dataDriven)}}, 10);
    TilePointList big;
    // 65,536 points is one more than the limit of 65,535. The radius of 16,000 keeps coordinates
    // inside 16 bits, and the circumference of about 100,500 units leaves roughly 1.5 units
    // between neighbours, so the ring stays long without relying on runs of equal points.
    for (int i = 0; i < 65536; ++i) {
        const double a = 2 * std::numbers::pi * i / 65536;
        big.emplace_back(std::int16_t(std::lround(16000 * std::cos(a))),
                         std::int16_t(std::lround(16000 * std::sin(a))));
    }
    const auto f = feature(FeatureGeometryType::Polygon, {big}, {{"o", 1.0}});
    bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    EXPECT_EQ(bucket.vertices->elements(), 0u);
    EXPECT_EQ(bucket.binders.at("a").fillOpacity->vertexCount(), 0u);
    EXPECT_TRUE(log.waitFor("Left out 1 polygon of more than 65535 points in a fill layer", "WARNING"));

    TilePointList square = squareRing(0, 0, 100);
    // Winding tells outer rings from holes. A square wound against the big ring could be taken for
    // a hole in it, so it is reversed to match. All three rings then stand as polygons of their
    // own, and leaving out the middle one must not take a square with it.
    if (ringSignedArea(square) * ringSignedArea(big) < 0)
        std::reverse(square.begin(), square.end());
    const auto mixed = feature(FeatureGeometryType::Polygon, {square, big, square}, {{"o", 0.5}});
    bucket.insertFeature(mixed, mixed.geometries, {}, {}, 1, canonical);
    // Two squares of 4 points give 8 vertices. The binder must also hold 8: a count that included
    // the left-out ring would shift the paint values of the second square against its vertices.
    EXPECT_EQ(bucket.vertices->elements(), 8u);
    EXPECT_EQ(bucket.binders.at("a").fillOpacity->vertexCount(), 8u);
    EXPECT_TRUE(bucket.hasGeometry());
}

TEST(FillBucket, QueryRadiusAndStates) {
    style::FillEvaluatedPaint paint;
    paint.fillTranslate = {3, 4};
    auto layer = fillLayer("a", paint);
    FillBucket bucket({{"a", layer}}, 10);
    // With a translation of (3, 4) the radius is its length, sqrt(9 + 16) = 5. A fill has no width
    // of its own to add.
    EXPECT_FLOAT_EQ(bucket.queryRadius(renderLayerFor(*layer)), 5);

    // The flag is set by hand to stand for a finished upload, so that a change to it shows whether
    // the bucket asks to be uploaded again.
    bucket.uploaded = true;
    struct NoFeatures final : TileDataLayer {
        std::size_t featureCount() const override { return 0; }
        std::unique_ptr<TileDataFeature> getFeature(std::size_t) const override { return nullptr; }
        std::string getName() const override { return "l"; }
    } none;
    // No layer of this bucket has the id "other", so the call must leave the flag alone. With the
    // id "a" it is cleared, even though the state map is empty and the source layer has no
    // features.
    bucket.updateFeatureStates({}, none, "other", {});
    EXPECT_TRUE(bucket.uploaded);
    bucket.updateFeatureStates({}, none, "a", {});
    EXPECT_FALSE(bucket.uploaded);
}

namespace {

std::shared_ptr<const LayerPropertySnapshot> circleLayer(const std::string& id,
                                                         style::CircleEvaluatedPaint paint = {}) {
    style::CircleLayer layer(id, "source");
    return std::make_shared<style::CircleLayerProperties>(staticImmutableCast<style::CircleLayer::Impl>(layer.impl()),
                                                          std::move(paint));
}

// Fixes radius and stroke width as constants, so a test can replace one of them with an expression
// and still know what the other adds to the query radius.
style::CircleEvaluatedPaint circleDefaults() {
    style::CircleEvaluatedPaint paint;
    paint.circleRadius = 5.0f;
    paint.circleStrokeWidth = 0.0f;
    return paint;
}

TilePointList points(std::initializer_list<std::pair<int, int>> list) {
    TilePointList r;
    for (auto [x, y] : list) {
        r.emplace_back(std::int16_t(x), std::int16_t(y));
    }
    return r;
}

}  // namespace

TEST(CircleBucket, PointsOutsideTheTileByMode) {
    struct Case {
        MapMode mode;
        std::size_t quads;
    };
    // (8192, 5) and (-1, 5) lie outside the tile; (20000, 5) cannot be doubled in 16 bits.
    const auto geometry = GeometryCollection{points({{10, 10}, {8191, 8191}, {8192, 5}, {-1, 5}, {20000, 5}})};
    // Continuous and Static keep the two points inside the tile, (10, 10) and (8191, 8191). Tile
    // mode also keeps (8192, 5) and (-1, 5), which makes 4 quads or 16 vertices. The point at
    // 20000 is dropped in all three, since 40000 does not fit a signed 16-bit value.
    for (const Case c : {Case{MapMode::Continuous, 2}, Case{MapMode::Static, 2}, Case{MapMode::Tile, 4}}) {
        CircleBucket bucket({{"c", circleLayer("c")}}, c.mode, 10);
        const auto f = feature(FeatureGeometryType::Point, geometry);
        bucket.addFeaturePoints(f, f.geometries, 0, 0, canonical);
        EXPECT_EQ(bucket.sharedVertices->elements(), 4 * c.quads) << int(c.mode);
    }
}

TEST(CircleBucket, QuadVerticesAndSegmentLimit) {
    CircleBucket bucket({{"c", circleLayer("c")}}, MapMode::Continuous, 10);
    const auto first = feature(FeatureGeometryType::Point, {points({{3, 7}})});
    bucket.addFeaturePoints(first, first.geometries, 0, 2.5f, canonical);
    // A vertex holds the doubled point plus a corner bit in each coordinate. The point (3, 7)
    // becomes the base (6, 14), and the corners add 0 or 1 to x and y. Doubling leaves the lowest
    // bit free for this, and is why the usable coordinate range is halved.
    const std::vector<gfx::Vertex2S> quad{{6, 14}, {7, 14}, {7, 15}, {6, 15}};
    EXPECT_EQ(bucket.sharedVertices->vector(), quad);
    EXPECT_EQ(bucket.sharedTriangles->vector(), (std::vector<std::uint16_t>{0, 1, 2, 0, 3, 2}));
    ASSERT_EQ(bucket.segments.size(), 1u);
    EXPECT_EQ(bucket.segments[0].sortKey, 2.5f);

    // 16,383 circles fill a segment to 65,532 vertices; the next one opens a new segment.
    TilePointList many;
    // Starting at 1 gives 16,382 points, which with the circle already in the bucket makes 16,383.
    // The x values stay below 8000 and y at most 2, so none is dropped for lying outside the tile.
    for (int i = 1; i < 16383; ++i) {
        many.emplace_back(std::int16_t(i % 8000), std::int16_t(i / 8000));
    }
    const auto second = feature(FeatureGeometryType::Point, {many});
    bucket.addFeaturePoints(second, second.geometries, 1, 9, canonical);
    ASSERT_EQ(bucket.segments.size(), 1u);
    EXPECT_EQ(bucket.segments[0].vertexLength, 65532u);
    EXPECT_EQ(bucket.segments[0].sortKey, 2.5f);  // segments keep their opener's key
    const auto third = feature(FeatureGeometryType::Point, {points({{1, 1}})});
    bucket.addFeaturePoints(third, third.geometries, 2, 4, canonical);
    ASSERT_EQ(bucket.segments.size(), 2u);
    // The new segment starts where the first one's vertices end, because another quad would take
    // it to 65,536, beyond what 16-bit indices reach. Its index offset is 6 indices for each of
    // the 16,383 earlier circles. The indices themselves count from the segment's own first
    // vertex, so they begin at 0 again.
    EXPECT_EQ(bucket.segments[1].vertexOffset, 65532u);
    EXPECT_EQ(bucket.segments[1].indexOffset, 6u * 16383);
    EXPECT_EQ(bucket.segments[1].sortKey, 4.f);
    const auto& indices = bucket.sharedTriangles->vector();
    EXPECT_EQ(std::vector<std::uint16_t>(indices.end() - 6, indices.end()),
              (std::vector<std::uint16_t>{0, 1, 2, 0, 3, 2}));
}

TEST(CircleBucket, FeatureWithoutPointsStillExtendsBinders) {
    style::CircleEvaluatedPaint paint = circleDefaults();
    paint.circleRadius = numberFrom("r");
    CircleBucket bucket({{"c", circleLayer("c", paint)}}, MapMode::Continuous, 10);
    // A feature with no geometry writes no vertices, so neither geometry nor a segment may appear.
    // The feature after it must still line up: its two points make 8 vertices, and the binder must
    // hold exactly 8 entries.
    const auto empty = feature(FeatureGeometryType::Point, {}, {{"r", 3.0}});
    bucket.addFeaturePoints(empty, empty.geometries, 0, 0, canonical);
    EXPECT_FALSE(bucket.hasGeometry());
    EXPECT_TRUE(bucket.segments.empty());
    const auto two = feature(FeatureGeometryType::Point, {points({{1, 1}, {2, 2}})}, {{"r", 7.0}});
    bucket.addFeaturePoints(two, two.geometries, 1, 0, canonical);
    EXPECT_EQ(bucket.paintBinders.at("c").circleRadius->vertexCount(), 8u);
}

TEST(CircleBucket, QueryRadius) {
    auto constant = circleDefaults();
    constant.circleTranslate = {3, 4};
    auto layer = circleLayer("c", constant);
    CircleBucket bucket({{"c", layer}}, MapMode::Continuous, 10);
    // Radius 5, stroke 0 and translation length 5 add up to 10.
    EXPECT_FLOAT_EQ(bucket.queryRadius(renderLayerFor(*layer)), 10);

    auto dataDriven = circleDefaults();
    dataDriven.circleRadius = numberFrom("r");
    dataDriven.circleStrokeWidth = 2.0f;
    auto driven = circleLayer("d", dataDriven);
    CircleBucket second({{"d", driven}}, MapMode::Continuous, 10);
    // The largest radius comes in the middle, so a bucket that kept the first or the last value
    // would fail. The result is 12 plus the constant stroke width of 2, which is 14.
    for (double r : {4.0, 12.0, 6.0}) {
        const auto f = feature(FeatureGeometryType::Point, {points({{1, 1}})}, {{"r", r}});
        second.addFeaturePoints(f, f.geometries, 0, 0, canonical);
    }
    EXPECT_FLOAT_EQ(second.queryRadius(renderLayerFor(*driven)), 14);
}

namespace {

std::shared_ptr<const LayerPropertySnapshot> lineLayer(const std::string& id, style::LineEvaluatedPaint paint = {}) {
    return snapshot<style::LineLayer, style::LineLayerProperties>(id, std::move(paint));
}

// Joins the 14-bit distance back together: the upper six bits of data[2] are its low part and
// data[3] its high part. The two lowest bits of data[2] hold the direction and are shifted out.
// For the bytes 144 and 1 this gives 36 + 64 = 100.
std::int32_t decodedDistance(const LineVertex& v) {
    return (v.data[2] >> 2) | (v.data[3] << 6);
}

}  // namespace

TEST(LineBucket, VertexPacking) {
    struct Case {
        double ex, ey;
        int direction;
        std::int32_t distance;
        std::array<std::uint8_t, 4> data;
    };
    // An extrusion component is scaled by 63 and centred on 128, so 1 gives 191 and -1 gives 65.
    // At 3 and -3 the results, 317 and -61, are clamped to 255 and 0, and NaN becomes 0. The
    // direction is stored plus one: with distance 100, direction -1 gives 36 * 4 + 0 = 144 and
    // direction 1 gives 146. Distance 16383 fills all 14 bits.
    const Case cases[] = {
        {1, -1, 0, 0, {191, 65, 1, 0}},
        {3, -3, 1, 0, {255, 0, 2, 0}},
        {0, 0, -1, 100, {128, 128, 144, 1}},
        {0.5, 0, 1, 100, {160, 128, 146, 1}},
        {std::nan(""), 0, 0, 16383, {0, 128, 253, 255}},
    };
    for (const Case& c : cases) {
        const LineVertex v = packLineVertex({10, -20}, c.ex, c.ey, true, false, std::int8_t(c.direction), c.distance);
        EXPECT_EQ(v.data, c.data) << c.ex << " " << c.direction << " " << c.distance;
        // The position is doubled and the lowest bits carry the two flags: round in x, up in y.
        // With round set, (10, -20) becomes (21, -40); with up set instead, it becomes (20, -39).
        EXPECT_EQ(v.posNormal, (std::array<std::int16_t, 2>{21, -40}));
    }
    EXPECT_EQ(packLineVertex({10, -20}, 0, 0, false, true, 0, 0).posNormal, (std::array<std::int16_t, 2>{20, -39}));
}

TEST(LineBucket, PolygonRingsCloseWithButtEndsWhateverTheCap) {
    LineLayoutValues layout;
    layout.lineCap = style::LineCapType::Round;
    LineBucket bucket(layout, {{"l", lineLayer("l")}}, 10, 1);
    // The ring repeats its first point, so it has a seam but no free ends. Were the layout's round
    // cap applied there, vertices with the round bit would appear at the seam.
    const auto ring = feature(FeatureGeometryType::Polygon, {squareRing(0, 0, 1000, true)});
    bucket.insertFeature(ring, ring.geometries, {}, {}, 0, canonical);
    ASSERT_TRUE(bucket.hasGeometry());
    for (const auto& v : bucket.vertices->vector()) {
        EXPECT_EQ(v.posNormal[0] & 1, 0);  // no round vertex anywhere
    }
    // An open line with the same cap rounds both ends.
    LineBucket open(layout, {{"l", lineLayer("l")}}, 10, 1);
    const auto line = feature(FeatureGeometryType::LineString, {squareRing(0, 0, 1000)});
    open.insertFeature(line, line.geometries, {}, {}, 0, canonical);
    int round = 0;
    for (const auto& v : open.vertices->vector()) {
        round += v.posNormal[0] & 1;
    }
    // Two vertices at each of the two ends carry the round bit. The corners between them add none,
    // so the total also shows that joins are not affected by the cap.
    EXPECT_EQ(round, 4);
}

TEST(LineBucket, ClipRangeGivesProgressDistances) {
    LineBucket bucket({}, {{"l", lineLayer("l")}}, 10, 1);
    // The end value is given once as a double and once as an unsigned integer, since properties
    // can hold either kind of number. Both must be understood as a fraction of the whole line.
    for (const PropertyMap& clip : {PropertyMap{{"ostrel_clip_start", 0.25}, {"ostrel_clip_end", 0.75}},
                                    PropertyMap{{"ostrel_clip_start", 0.25}, {"ostrel_clip_end", std::uint64_t(1)}}}) {
        // All three buffers are emptied together, because a segment left over from the first pass
        // would describe vertices that are gone, and the checks below read the front of the vertex
        // list.
        bucket.vertices->clear();
        bucket.triangles->clear();
        bucket.segments.clear();
        const auto f = feature(FeatureGeometryType::LineString, {points({{0, 0}, {1000, 0}, {3000, 0}})}, clip);
        bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
        const auto& v = bucket.vertices->vector();
        ASSERT_EQ(v.size(), 6u);
        const double end = clip.at("ostrel_clip_end").is<double>() ? 0.75 : 1.0;
        // Progress is scaled so that 1 lands on the largest 14-bit value: 32767 * 0.5 is 16383
        // after truncation. A start of 0.25 gives 4095, and an end of 0.75 gives 12287. Vertices
        // come in pairs per point, so v[0] and v[2] belong to the first and second points.
        EXPECT_EQ(decodedDistance(v.front()), std::int32_t(0.25 * 32767 * 0.5) & 0x3FFF);
        EXPECT_EQ(decodedDistance(v.back()), std::int32_t(end * 32767 * 0.5) & 0x3FFF);
        EXPECT_LT(decodedDistance(v[0]), decodedDistance(v[2]));
    }
    // A clip value of another kind counts as 0.
    bucket.vertices->clear();
    const auto text = feature(FeatureGeometryType::LineString, {points({{0, 0}, {1000, 0}})},
                              {{"ostrel_clip_start", "a"}, {"ostrel_clip_end", "b"}});
    // With start and end both 0 there is no progress along the line, so even its last vertex
    // decodes to 0. Text must not stop the line from being drawn.
    bucket.insertFeature(text, text.geometries, {}, {}, 0, canonical);
    EXPECT_EQ(decodedDistance(bucket.vertices->vector().back()), 0);
}

// Looking for clip values builds no key string per line: a plain line costs
// the builder's triangle list and little else.
TEST(LineBucket, PlainLinesAllocateLittlePerFeature) {
    LineBucket bucket({}, {{"l", lineLayer("l")}}, 10, 1);
    const auto f = feature(FeatureGeometryType::LineString, {points({{0, 0}, {1000, 0}, {3000, 500}})});
    constexpr int features = 1000;
    const double perFeature = allocationsPerInsert(bucket, f, features);
    // The total divides evenly by the first insertion plus the 1,000 measured ones, as it must
    // when every insertion of the same line writes the same number of vertices. The allocation
    // figure is then an average over equal work.
    EXPECT_EQ(bucket.vertices->elements() % (features + 1), 0u);
    EXPECT_LE(perFeature, 1.5);
}

TEST(LineBucket, TooShortLinesLogOnce) {
    vdr::test::LogCapture log;
    LineBucket bucket({}, {{"l", lineLayer("l")}}, 10, 1);
    const auto single = feature(FeatureGeometryType::LineString, {points({{5, 5}})});
    bucket.insertFeature(single, single.geometries, {}, {}, 0, canonical);
    bucket.insertFeature(single, single.geometries, {}, {}, 1, canonical);
    // Short only after dropping repeats: skipped silently.
    const auto repeated = feature(FeatureGeometryType::LineString, {points({{5, 5}, {5, 5}})});
    bucket.insertFeature(repeated, repeated.geometries, {}, {}, 2, canonical);
    EXPECT_FALSE(bucket.hasGeometry());
    // Waiting for the message before counting makes sure it has reached the capture. The count
    // must then be 1, although two features had a single point.
    EXPECT_TRUE(log.waitFor("Invalid geometry in line layer", "WARNING"));
    std::size_t count = 0;
    for (const auto& line : log.all()) {
        count += line.find("Invalid geometry in line layer") != std::string::npos;
    }
    EXPECT_EQ(count, 1u);
}

// A line too long for one segment of 16-bit indices (a recorded track of
// 100,000 points) is drawn in parts: nothing thrown, every segment within
// reach of its indices, the whole line's vertices written, and gradient
// progress rising along it from the clip's start to its end.
TEST(LineBucket, TooLongLinesAreDrawnInParts) {
    TilePointList track;
    // Neighbouring points differ in x and zigzag by 40 units in y, so no point is a repeat that
    // could be dropped. A new row begins every 8,000 points, which keeps the coordinates small.
    for (int i = 0; i < 100000; ++i)
        track.emplace_back(std::int16_t(i % 8000), std::int16_t((i / 8000) * 300 + (i % 2) * 40));
    for (const bool gradient : {false, true}) {
        LineBucket bucket({}, {{"l", lineLayer("l")}}, 10, 1);
        PropertyMap clip;
        if (gradient)
            clip = {{"ostrel_clip_start", 0.0}, {"ostrel_clip_end", 1.0}};
        const auto f = feature(FeatureGeometryType::LineString, {track}, clip);
        ASSERT_NO_THROW(bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical));
        ASSERT_GT(bucket.segments.size(), 1u);
        std::size_t vertices = 0;
        for (const auto& segment : bucket.segments) {
            EXPECT_LE(segment.vertexLength, 65535u);
            // Indices are relative to their segment's first vertex, so each must be below that
            // segment's vertex count. The lengths must also add up to the size of the buffer, or
            // some vertices would belong to no segment.
            for (std::size_t i = segment.indexOffset; i < segment.indexOffset + segment.indexLength; ++i)
                ASSERT_LT(bucket.triangles->vector()[i], segment.vertexLength);
            vertices += segment.vertexLength;
        }
        EXPECT_EQ(vertices, bucket.vertices->elements());
        // A line has at least two vertices per point, so this track needs 200,000 or more, far
        // above what one segment can address.
        EXPECT_GE(bucket.vertices->elements(), 2u * track.size());
        if (gradient) {
            const auto& v = bucket.vertices->vector();
            EXPECT_EQ(decodedDistance(v.front()), 0);
            EXPECT_NEAR(decodedDistance(v.back()), std::int32_t(32767 * 0.5) & 0x3FFF, 1);
            // Where the first part ends the second goes on from there, not from 0.
            const auto& second = bucket.segments[1];
            EXPECT_GT(decodedDistance(v[second.vertexOffset]), 1000);
        }
    }
}

TEST(LineBucket, QueryRadius) {
    struct Case {
        float offset, width, gap;
        float radius;
    };
    // Without a gap the radius is the offset's size plus half the width plus the translation
    // length: 2 + 2 + 5. With a gap the line is drawn on both sides of it, so half the gap plus
    // the full width counts: 0.5 + 4 = 4.5. The negative offset checks that its absolute value is
    // used.
    for (const Case c : {Case{2, 4, 0, 2 + 2 + 5}, Case{-2, 4, 1, 2 + 4.5f + 5}}) {
        style::LineEvaluatedPaint paint;
        paint.lineOffset = c.offset;
        paint.lineWidth = c.width;
        paint.lineGapWidth = c.gap;
        paint.lineTranslate = {3, 4};
        auto layer = lineLayer("l", paint);
        LineBucket bucket({}, {{"l", layer}}, 10, 1);
        EXPECT_FLOAT_EQ(bucket.queryRadius(renderLayerFor(*layer)), c.radius);
    }
    style::LineEvaluatedPaint driven;
    driven.lineWidth = numberFrom("w");
    driven.lineOffset = 0.0f;
    driven.lineGapWidth = 0.0f;
    auto layer = lineLayer("l", driven);
    LineBucket bucket({}, {{"l", layer}}, 10, 1);
    for (double w : {2.0, 10.0}) {
        const auto f = feature(FeatureGeometryType::LineString, {points({{0, 0}, {100, 0}})}, {{"w", w}});
        bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    }
    // Half of the largest width met, 10, with no offset or gap. The constants are set to 0 so that
    // nothing else adds to it.
    EXPECT_FLOAT_EQ(bucket.queryRadius(renderLayerFor(*layer)), 5);
}

namespace {

std::shared_ptr<const LayerPropertySnapshot> extrusionLayer(const std::string& id,
                                                            style::FillExtrusionEvaluatedPaint paint = {}) {
    return snapshot<style::FillExtrusionLayer, style::FillExtrusionLayerProperties>(id, std::move(paint));
}

}  // namespace

TEST(FillExtrusionBucket, ClosedSquareRoofAndWalls) {
    FillExtrusionBucket bucket({{"e", extrusionLayer("e")}}, 10);
    const auto f = feature(FeatureGeometryType::Polygon, {squareRing(0, 0, 100, true)});
    bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    ASSERT_EQ(bucket.segments.size(), 1u);
    // Five points give five roof vertices, and the four walls between them have four vertices
    // each: 5 + 16 = 21. The repeated closing point gets a roof vertex too, although it adds no
    // area.
    EXPECT_EQ(bucket.segments[0].vertexLength, 21u);
    EXPECT_EQ(bucket.sharedVertices->elements(), 21u);
    // Eight wall triangles, then the roof's two.
    EXPECT_EQ(bucket.sharedTriangles->elements(), 8u * 3 + 2u * 3);
    EXPECT_EQ(bucket.segments[0].indexLength, 30u);
    const auto& v = bucket.sharedVertices->vector();
    // A roof vertex has 16384 as its fifth value, the upward part of the normal, and a wall vertex
    // has 0 there. In these walls the third value is 0 at the bottom and 1 at the top, and the
    // last value is the edge distance.
    EXPECT_EQ(v[0], (FillExtrusionVertex{0, 0, 1, 0, 16384, 0}));
    // The wall from (0, 0) to (100, 0): normal (0, 1), edge distance 0 here and 100 at the previous point.
    EXPECT_EQ(v[2], (FillExtrusionVertex{100, 0, 0, 16384, 0, 0}));
    EXPECT_EQ(v[3], (FillExtrusionVertex{100, 0, 1, 16384, 0, 0}));
    EXPECT_EQ(v[4], (FillExtrusionVertex{0, 0, 0, 16384, 0, 100}));
    EXPECT_EQ(v[5], (FillExtrusionVertex{0, 0, 1, 16384, 0, 100}));
    // The roof vertex of (100, 0) carries the edge distance so far.
    EXPECT_EQ(v[1], (FillExtrusionVertex{100, 0, 1, 0, 16384, 0}));
    EXPECT_EQ(v[6], (FillExtrusionVertex{100, 100, 1, 0, 16384, 100}));
    // Roof triangles index roof vertices only (0, 1, 6, 11, 16), with the last two reversed.
    const auto& indices = bucket.sharedTriangles->vector();
    // The eight wall triangles take up the first 24 indices, so the roof starts at 24. An index
    // pointing at a wall vertex would find 0 in the fifth value and fail.
    for (std::size_t i = 24; i < indices.size(); ++i) {
        EXPECT_EQ(v[indices[i]][4], 16384) << i;
    }
}

// A lone footprint ring is walled and roofed where it lies, not copied into
// a polygon list first.
TEST(FillExtrusionBucket, SingleRingFootprintsAreNotCopied) {
    FillExtrusionBucket bucket({{"e", extrusionLayer("e")}}, 10);
    const auto f = feature(FeatureGeometryType::Polygon, {squareRing(0, 0, 100, true)});
    constexpr int features = 1000;
    const double perFeature = allocationsPerInsert(bucket, f, features);
    // Each copy of the closed square has 5 roof vertices and 4 walls of 4, the same 21 as for a
    // single one. The check shows that all insertions were really built before the allocations are
    // judged.
    EXPECT_EQ(bucket.sharedVertices->elements(), std::size_t(features + 1) * (5 + 4 * 4));
    EXPECT_LE(perFeature, 6.5);
}

TEST(FillExtrusionBucket, EdgeDistanceRestartsAndZeroWalls) {
    FillExtrusionBucket bucket({{"e", extrusionLayer("e")}}, 10);
    // The ring is not closed: its last point repeats the one before it, not the first. Four walls
    // result, three of them 16,000 long and one of no length. The third would pass 32,767, the
    // largest signed 16-bit value, so the running distance has to restart before it.
    const auto f =
        feature(FeatureGeometryType::Polygon, {points({{0, 0}, {16000, 0}, {16000, 16000}, {0, 16000}, {0, 16000}})});
    bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
    const auto& v = bucket.sharedVertices->vector();
    // Roofs at 0, 1, 6, 11, 16, each followed by its wall: the third wall would reach 48,000 and starts again at 0.
    EXPECT_EQ(v[6 + 0][5], 16000);
    EXPECT_EQ(v[6 + 3][5], 32000);
    EXPECT_EQ(v[11 + 1][5], 0);
    EXPECT_EQ(v[11 + 3][5], 16000);
    // The repeated last point makes a wall of length 0 with normal (0, 0).
    EXPECT_EQ(v[16 + 1][2], 0);
    EXPECT_EQ(v[16 + 1][3], 0);
    EXPECT_EQ(v[16 + 2][2], 1);
}

TEST(FillExtrusionBucket, SegmentReservesFiveVerticesPerPoint) {
    struct Case {
        int points;
        std::size_t segments;
    };
    // With 60,000 vertices taken, 1,200 points reserve 6,000 more and pass 65,535, so a second
    // segment opens. 1,000 points reserve 5,000 and reach 65,000, which still fits.
    for (const Case c : {Case{1200, 2}, Case{1000, 1}}) {
        FillExtrusionBucket bucket({{"e", extrusionLayer("e")}}, 10);
        DrawSegment full;
        full.vertexLength = 60000;
        // The segment is pushed by hand with no vertices behind it. The bucket decides from the
        // length in its last segment, so this reaches the limit without building 60,000 vertices.
        bucket.segments.push_back(full);
        TilePointList ring;
        for (int i = 0; i < c.points; ++i) {
            const double a = 2 * std::numbers::pi * i / c.points;
            ring.emplace_back(std::int16_t(std::lround(3000 * std::cos(a))),
                              std::int16_t(std::lround(3000 * std::sin(a))));
        }
        const auto f = feature(FeatureGeometryType::Polygon, {ring});
        bucket.insertFeature(f, f.geometries, {}, {}, 0, canonical);
        EXPECT_EQ(bucket.segments.size(), c.segments) << c.points;
    }
}

TEST(FillExtrusionBucket, PolygonsTooLongForSixteenBitIndicesAreLeftOut) {
    auto ringOf = [](int n) {
        TilePointList ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            ring.emplace_back(std::int16_t(std::lround(12000 * std::cos(a))),
                              std::int16_t(std::lround(12000 * std::sin(a))));
        }
        return ring;
    };
    struct Case {
        int points;
        bool leftOut;
    };
    // 13,107 points need 13,107 + 4 x 13,106 = 65,531 vertices; 13,108 would wrap the indices.
    for (const Case c : {Case{13107, false}, Case{13108, true}, Case{65535, true}, Case{65536, true}}) {
        FillExtrusionBucket bucket({{"e", extrusionLayer("e")}}, 10);
        // The small square comes first so that the bucket is not empty. A left-out polygon must
        // then leave the earlier vertices unchanged, and one that is kept cannot share the
        // square's segment, because 65,531 plus the square's 16 is too many.
        const auto small = feature(FeatureGeometryType::Polygon, {squareRing(0, 0, 10)});
        bucket.insertFeature(small, small.geometries, {}, {}, 0, canonical);
        const std::size_t before = bucket.sharedVertices->elements();
        const auto f = feature(FeatureGeometryType::Polygon, {ringOf(c.points)});
        if (c.leftOut) {
            vdr::test::LogCapture log;
            bucket.insertFeature(f, f.geometries, {}, {}, 1, canonical);
            EXPECT_EQ(bucket.sharedVertices->elements(), before) << c.points;
            EXPECT_TRUE(log.waitFor("Left out 1 polygon of more than 65535 points in a fill-extrusion layer"));
        } else {
            EXPECT_NO_THROW(bucket.insertFeature(f, f.geometries, {}, {}, 1, canonical));
            for (const auto& s : bucket.segments) {
                EXPECT_LE(s.vertexLength, 65535u);
                for (std::size_t i = s.indexOffset; i < s.indexOffset + s.indexLength; ++i) {
                    ASSERT_LT(bucket.sharedTriangles->vector()[i], s.vertexLength);
                }
            }
        }
    }
}

TEST(FillExtrusionBucket, QueryRadius) {
    style::FillExtrusionEvaluatedPaint paint;
    paint.fillExtrusionTranslate = {3, 4};
    paint.fillExtrusionHeight = 100.0f;
    auto layer = extrusionLayer("e", paint);
    FillExtrusionBucket bucket({{"e", layer}}, 10);
    // The height of 100 does not widen the radius; only the translation's length of 5 counts.
    EXPECT_FLOAT_EQ(bucket.queryRadius(renderLayerFor(*layer)), 5);
}
