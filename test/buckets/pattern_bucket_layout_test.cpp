/*
 * Takes features through the two steps of PatternBucketLayout. Construction filters them, orders
 * them by sort key and requests the images their patterns need; createBucket turns what was kept
 * into a bucket and enters it in the render data under the layer ids. LayoutRun holds what both
 * steps share, so tests can read the image requests after the first and the render data after the
 * second. Kept features are gone after createBucket, so checks on them come before it. The last
 * two tests go through the layer registry, the final one with a vector tile read from disk.
 */
#include <expression/expression_test_util.hpp>
#include <support/test_feature.hpp>

#include <vdr/renderer/buckets/circle_bucket.hpp>
#include <vdr/renderer/buckets/fill_bucket.hpp>
#include <vdr/renderer/buckets/geometry_bucket_makers.hpp>
#include <vdr/renderer/buckets/line_bucket.hpp>
#include <vdr/renderer/buckets/pattern_bucket_layout.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/layers/generated/line_layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>
#include <vdr/tile/layer_render_data.hpp>
#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace vdr;
using style::ExpressionProperty;
using style::test::parseExpression;
using style::test::TestFeature;

namespace {

class Features final : public TileDataLayer {
public:
    explicit Features(std::vector<TestFeature> features_) : features(std::move(features_)) {}
    std::size_t featureCount() const override { return features.size(); }
    std::unique_ptr<TileDataFeature> getFeature(std::size_t index) const override {
        return std::make_unique<TestFeature>(features.at(index));
    }
    std::string getName() const override { return "areas"; }

    std::vector<TestFeature> features;
};

// The ring is the same for any type and leaves out the closing point. The tests tell features
// apart by their properties.
TestFeature square(PropertyMap properties, FeatureGeometryType type = FeatureGeometryType::Polygon) {
    TestFeature f(std::move(properties), NullValue(), type);
    f.geometries = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
    return f;
}

// A layout over the given features, with what it asked for in `images`.
struct LayoutRun {
    const OverscaledTileID tile{10, 0, {10, 500, 300}};
    BucketParameters bucketParameters{tile, MapMode::Continuous, 1, nullptr};
    GlyphRequestSet glyphs;
    ImageRequestSet images;
    std::set<std::string> available;
    std::shared_ptr<const FontFaces> fonts;
    // Built from the five members above it, and members are initialised in the order of
    // declaration, so it has to stay below them. Image requests made by a layout end up in
    // `images`, where the tests read them.
    LayoutParameters parameters{bucketParameters, glyphs, images, available, fonts};
    FeatureIndex index{nullptr};
    LayerRenderDataMap renderData;

    std::unique_ptr<PatternBucketLayout> layout(PatternBucketLayout::Kind kind, std::vector<TestFeature> features,
                                                const LayerPropertyGroup& group) {
        return std::make_unique<PatternBucketLayout>(kind, parameters, std::make_unique<Features>(std::move(features)),
                                                     group);
    }
};

// Takes the layer's impl as it is at the call, so sort key and filter have to be set on the layer
// beforehand.
std::shared_ptr<const LayerPropertySnapshot> fill(const style::FillLayer& layer, style::FillEvaluatedPaint paint = {}) {
    return std::make_shared<style::FillLayerProperties>(staticImmutableCast<style::FillLayer::Impl>(layer.impl()),
                                                        CrossfadeParameters{}, std::move(paint));
}

std::vector<double> keysOf(const PatternBucketLayout& layout) {
    std::vector<double> keys;
    for (const auto& f : layout.keptFeatures()) {
        // Expects an "id" on each feature, stored as a double, since both lookups are
        // dereferenced.
        keys.push_back(*f.feature->getValue("id")->getIf<double>());
    }
    return keys;
}

}  // namespace

TEST(PatternBucketLayout, SortKeyOrdersFeaturesAsTheyArrive) {
    style::FillLayer layer("f", "s");
    // Lower keys come first, and of two equal keys the feature that arrived later goes before the
    // earlier one. The layer without a sort key further down keeps the order of arrival, although
    // its features carry "k" as well.
    layer.setFillSortKey(ExpressionProperty<float>(parseExpression(R"(["get", "k"])", style::type::Number)));
    LayoutRun run;
    auto layout = run.layout(
        PatternBucketLayout::Kind::Fill,
        {square({{"id", 1.0}, {"k", 2.0}}), square({{"id", 2.0}, {"k", 1.0}}), square({{"id", 3.0}, {"k", 1.0}})},
        {fill(layer)});
    // A (key 2), B (key 1), C (key 1) are stored as C, B, A.
    EXPECT_EQ(keysOf(*layout), (std::vector<double>{3, 2, 1}));

    style::FillLayer unsorted("u", "s");
    auto plain = run.layout(PatternBucketLayout::Kind::Fill,
                            {square({{"id", 1.0}, {"k", 2.0}}), square({{"id", 2.0}, {"k", 1.0}})}, {fill(unsorted)});
    EXPECT_EQ(keysOf(*plain), (std::vector<double>{1, 2}));
}

// 50,000 features with keys are ordered in about the time of a layout without
// keys (one insertion per feature moved the whole tail: quadratic), in the
// same order as before, keys that are not numbers first.
TEST(PatternBucketLayout, ManySortKeysOrderInTheTimeOfAnUnsortedLayout) {
    std::vector<TestFeature> features;
    for (int i = 0; i < 50000; ++i) {
        // One key in seven is NaN. The others spread over 0 to 999, so about 43 features share
        // each value and the order among equal keys is well tested.
        const double key = i % 7 == 3 ? std::nan("") : double((i * 7919) % 1000);
        features.push_back(square({{"id", double(i)}, {"k", key}}));
    }
    // Both runs copy the same feature list inside the timed stretch, so that cost is in both
    // times. The LayoutRun ends with the lambda; afterwards just keptFeatures is read from the
    // layout.
    const auto timed = [&](const style::FillLayer& layer, std::unique_ptr<PatternBucketLayout>& out) {
        LayoutRun run;
        const auto started = std::chrono::steady_clock::now();
        out = run.layout(PatternBucketLayout::Kind::Fill, features, {fill(layer)});
        return std::chrono::steady_clock::now() - started;
    };
    style::FillLayer keyed("f", "s");
    keyed.setFillSortKey(ExpressionProperty<float>(parseExpression(R"(["get", "k"])", style::type::Number)));
    style::FillLayer plain("u", "s");
    std::unique_ptr<PatternBucketLayout> sorted, unsorted;
    const auto sortedTime = timed(keyed, sorted);
    const auto unsortedTime = timed(plain, unsorted);
    // The fixed 200 ms keep a fast machine's small times from failing on noise: 100 ms unsorted
    // allows 500 ms sorted.
    EXPECT_LT(sortedTime, 3 * unsortedTime + std::chrono::milliseconds(200));

    const auto& kept = sorted->keptFeatures();
    ASSERT_EQ(kept.size(), features.size());
    std::size_t i = 0;
    // NaN compares false with everything, so these entries are walked separately. Among themselves
    // they stand in reverse order of arrival, as equal keys do.
    for (; i < kept.size() && std::isnan(kept[i].sortKey); ++i) {
        if (i > 0) {
            EXPECT_GT(kept[i - 1].featureIndex, kept[i].featureIndex);
        }
    }
    // 50000 is 7 * 7142 + 6, and the last six indices include one with remainder 3, hence 7143.
    EXPECT_EQ(i, std::size_t(50000 / 7 + 1));
    // Steps past the first number, whose predecessor is NaN and would fail the comparison below.
    for (++i; i < kept.size(); ++i) {
        ASSERT_FALSE(std::isnan(kept[i].sortKey));
        ASSERT_LE(kept[i - 1].sortKey, kept[i].sortKey);
        if (kept[i - 1].sortKey == kept[i].sortKey) {
            ASSERT_GT(kept[i - 1].featureIndex, kept[i].featureIndex);
        }
    }
}

TEST(PatternBucketLayout, ConstantPatternsAndTheirImages) {
    struct Case {
        const char* from;
        const char* to;
        bool hasPattern;
        std::size_t images;
    };
    // The image faded to decides whether there is a pattern: "b" fading to nothing counts as none
    // and requests nothing. With both names set, both images are requested.
    for (const Case c : {Case{"", "", false, 0}, Case{"b", "", false, 0}, Case{"b", "a", true, 2}}) {
        style::FillLayer layer("f", "s");
        style::FillEvaluatedPaint paint;
        paint.fillPattern = style::CrossFaded<style::ResolvedImage>{c.from, c.to};
        LayoutRun run;
        auto layout = run.layout(PatternBucketLayout::Kind::Fill, {square({})}, {fill(layer, paint)});
        EXPECT_EQ(layout->hasDependencies(), c.hasPattern) << c.to;
        EXPECT_EQ(run.images.size(), c.images) << c.to;
        if (c.hasPattern) {
            EXPECT_EQ(run.images.at("a"), 1);
            EXPECT_EQ(run.images.at("b"), 1);
        }
        // A constant pattern is the same for the whole layer, so no names are recorded per
        // feature.
        EXPECT_TRUE(layout->keptFeatures().front().patterns.empty());
    }
}

TEST(PatternBucketLayout, DataDrivenPatternRecordsThreeZooms) {
    style::LineLayer layer("l", "s");
    style::LineEvaluatedPaint paint;
    // The step yields "a" below zoom 10, "b" from 10 and "c" from 11, and the feature gives these
    // the distinct names x, y and z. Evaluating a wrong zoom would show up as a repeated or
    // misplaced letter.
    paint.linePattern = ExpressionProperty<style::ResolvedImage>(parseExpression(
        R"(["step", ["zoom"], ["image", ["get", "a"]], 10, ["image", ["get", "b"]], 11, ["image", ["get", "c"]]])",
        style::type::ResolvedImage));
    auto properties = std::make_shared<style::LineLayerProperties>(
        staticImmutableCast<style::LineLayer::Impl>(layer.impl()), CrossfadeParameters{}, std::move(paint));
    LayoutRun run;
    TestFeature line({{"a", "x"}, {"b", "y"}, {"c", "z"}}, NullValue(), FeatureGeometryType::LineString);
    line.geometries = {{{0, 0}, {100, 0}}};
    auto layout = run.layout(PatternBucketLayout::Kind::Line, {line}, {properties});
    EXPECT_TRUE(layout->hasDependencies());
    ASSERT_EQ(layout->keptFeatures().size(), 1u);
    // At tile zoom 10: the values at zooms 9, 10 and 11, the images a map at zoom 10 fades from and to.
    EXPECT_EQ(layout->keptFeatures()[0].patterns.at("l"), (PatternDependency{"x", "y", "z"}));
    EXPECT_EQ(run.images, (ImageRequestSet{{"x", 1}, {"y", 1}, {"z", 1}}));

    // The line layout with nothing set.
    EXPECT_EQ(layout->lineLayout.lineCap, style::LineCapType::Butt);
    // The fallback differs from the expected value, so this holds only if the join really is a
    // constant and not an expression.
    EXPECT_EQ(layout->lineLayout.lineJoin.constantOr(style::LineJoinType::Bevel), style::LineJoinType::Miter);
    EXPECT_EQ(layout->lineLayout.lineMiterLimit, 2.0f);
    EXPECT_EQ(layout->lineLayout.lineRoundLimit, 1.0f);

    // No image positions are passed, yet the bucket gets its geometry. The step also uses up the
    // kept features, as the last check shows.
    layout->createBucket({}, run.index, run.renderData, true, false, run.tile.canonical);
    ASSERT_NE(run.renderData.find("l"), nullptr);
    auto* bucket = dynamic_cast<LineBucket*>(run.renderData.find("l")->bucket.get());
    ASSERT_NE(bucket, nullptr);
    EXPECT_TRUE(bucket->hasGeometry());
    EXPECT_TRUE(layout->keptFeatures().empty());
}

TEST(PatternBucketLayout, FilteredOutFeaturesLeaveNoRenderData) {
    style::FillLayer layer("f", "s");
    // A feature without "kind" fails the comparison just as "forest" does. When nothing passes,
    // createBucket adds no entry at all, rather than one with an empty bucket.
    layer.setFilter(style::Filter(parseExpression(R"(["==", ["get", "kind"], "lake"])", style::type::Boolean)));
    LayoutRun run;
    auto layout =
        run.layout(PatternBucketLayout::Kind::Fill, {square({{"kind", "forest"}}), square({})}, {fill(layer)});
    EXPECT_TRUE(layout->keptFeatures().empty());
    layout->createBucket({}, run.index, run.renderData, true, false, run.tile.canonical);
    EXPECT_TRUE(run.renderData.empty());

    LayoutRun kept;
    auto some = kept.layout(PatternBucketLayout::Kind::Fill, {square({{"kind", "lake"}}), square({})}, {fill(layer)});
    ASSERT_EQ(some->keptFeatures().size(), 1u);
    some->createBucket({}, kept.index, kept.renderData, true, false, kept.tile.canonical);
    ASSERT_EQ(kept.renderData.size(), 1u);
    EXPECT_NE(dynamic_cast<FillBucket*>(kept.renderData.find("f")->bucket.get()), nullptr);
}

TEST(PatternBucketLayout, RegisteredMakersLayOutCirclesForEveryLayerOfTheGroup) {
    // Has to run before createLayout, which finds the makers for a layer type in the registry.
    registerGeometryBucketMakers();
    auto& registry = style::LayerRegistry::get();
    style::CircleLayer first("c1", "s");
    style::CircleLayer second("c2", "s");
    // Only the first layer has a sort key. The group shares one layout and one bucket, and this
    // key sets the order for both layers.
    first.setCircleSortKey(ExpressionProperty<float>(parseExpression(R"(["get", "k"])", style::type::Number)));
    const LayerPropertyGroup group{
        std::make_shared<style::CircleLayerProperties>(staticImmutableCast<style::CircleLayer::Impl>(first.impl())),
        std::make_shared<style::CircleLayerProperties>(staticImmutableCast<style::CircleLayer::Impl>(second.impl()))};
    LayoutRun run;
    run.bucketParameters.typeInfo = registry.getFactoryByName("circle")->getTypeInfo();
    TestFeature a({{"k", 5.0}}, NullValue(), FeatureGeometryType::Point);
    a.geometries = {{{10, 10}}};
    TestFeature b({{"k", 1.0}}, NullValue(), FeatureGeometryType::Point);
    b.geometries = {{{20, 20}, {30, 30}}};
    auto layout =
        registry.createLayout(run.parameters, std::make_unique<Features>(std::vector<TestFeature>{a, b}), group);
    ASSERT_NE(dynamic_cast<PatternBucketLayout*>(layout.get()), nullptr);
    EXPECT_FALSE(layout->hasDependencies());
    EXPECT_TRUE(layout->hasLabels());
    layout->createBucket({}, run.index, run.renderData, true, false, run.tile.canonical);
    ASSERT_EQ(run.renderData.size(), 2u);
    auto* circles = dynamic_cast<CircleBucket*>(run.renderData.find("c1")->bucket.get());
    ASSERT_NE(circles, nullptr);
    EXPECT_EQ(run.renderData.find("c2")->bucket.get(), circles);
    // b (key 1) comes first: its two points, then a's.
    ASSERT_EQ(circles->sharedVertices->elements(), 12u);
    // Each point becomes four vertices, so three points make 12. The first vertex of a circle
    // holds the doubled point: (20, 20) of b gives (40, 40). Vertex 8 opens the third circle, a's
    // (10, 10), and gives (20, 20).
    EXPECT_EQ(circles->sharedVertices->at(0), (gfx::Vertex2S{40, 40}));
    EXPECT_EQ(circles->sharedVertices->at(8), (gfx::Vertex2S{20, 20}));

    // The other geometry types are registered too.
    for (const char* type : {"fill", "line", "fill-extrusion"}) {
        // The group is empty and the rest of the parameters stay as they were, so typeInfo is what
        // selects the maker in each round.
        run.bucketParameters.typeInfo = registry.getFactoryByName(type)->getTypeInfo();
        EXPECT_NE(dynamic_cast<PatternBucketLayout*>(
                      registry.createLayout(run.parameters, std::make_unique<Features>(std::vector<TestFeature>{}), {})
                          .get()),
                  nullptr)
            << type;
    }
}

TEST(PatternBucketLayout, GdalTileAreasBecomeOneFillBucketCoveringThem) {
    registerGeometryBucketMakers();
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/gdal/0_0_0.mvt", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    PbfTileData tile(std::make_shared<const std::string>(bytes.str()));
    auto areas = tile.getLayer("areas");
    ASSERT_TRUE(areas);

    // What the fill must cover: every polygon's outer ring less its holes.
    double expected = 0;
    std::size_t polygons = 0;
    for (std::size_t i = 0; i < areas->featureCount(); ++i) {
        const auto feature = areas->getFeature(i);
        for (const auto& polygon : groupPolygonRings(feature->getGeometries())) {
            for (std::size_t r = 0; r < polygon.size(); ++r) {
                // Ring 0 is the outline and adds, later rings are holes and subtract. The sign
                // from the winding is dropped first, and the signed area is halved like the cross
                // products below. An outline of 10000 with a hole of 400 leaves 9600.
                expected += (r == 0 ? 1 : -1) * std::fabs(ringSignedArea(polygon[r])) / 2;
            }
            ++polygons;
        }
    }
    ASSERT_GT(polygons, 1u);

    style::FillLayer layer("areas-fill", "source");
    layer.setSourceLayer("areas");
    auto& registry = style::LayerRegistry::get();
    LayoutRun run;
    run.bucketParameters.typeInfo = registry.getFactoryByName("fill")->getTypeInfo();
    // Gives the layer away, so everything read from `areas` has to come before this line.
    auto layout = registry.createLayout(run.parameters, std::move(areas), {fill(layer)});
    ASSERT_TRUE(layout);
    layout->createBucket({}, run.index, run.renderData, true, false, run.tile.canonical);
    ASSERT_NE(run.renderData.find("areas-fill"), nullptr);
    const auto& bucket = dynamic_cast<const FillBucket&>(*run.renderData.find("areas-fill")->bucket);

    double covered = 0;
    const auto& v = bucket.vertices->vector();
    const auto& indices = bucket.triangles->vector();
    // Indices count from the segment's vertexOffset, which has to be added to reach the right
    // vertex. Triangle areas are summed without sign: a gap makes the total too small, an overlap
    // too large.
    for (const auto& segment : bucket.triangleSegments) {
        for (std::size_t i = segment.indexOffset; i < segment.indexOffset + segment.indexLength; i += 3) {
            const auto& a = v.at(segment.vertexOffset + indices[i]);
            const auto& b = v.at(segment.vertexOffset + indices[i + 1]);
            const auto& c = v.at(segment.vertexOffset + indices[i + 2]);
            // Half the cross product of two edges: (0, 0), (100, 0), (0, 100) gives 10000 / 2 =
            // 5000. One factor is made a double before multiplying, so large coordinate
            // differences cannot overflow an int.
            covered += std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(c[0] - a[0]) * (b[1] - a[1])) / 2;
        }
    }
    // The tolerance grows with the area, which leaves room for rounding in the sums but not for a
    // lost triangle.
    EXPECT_NEAR(covered, expected, 1e-9 * expected);
}
