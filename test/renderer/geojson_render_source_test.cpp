/*
 * Drives a GeoJSON render source through updates and checks which tiles it holds and which cluster
 * queries it passes on to its data. A recording provider logs the calls and answers tile requests
 * before returning, so request counts can be read right after an update, while parsed content has
 * to be waited for. The fixture owns the source, the camera and the worker pool; a test calls
 * update first, because queries and tiles both depend on the data handed over there. One test uses
 * the real clustering provider, to compare answers through the source with the provider's own.
 */
#include <vdr/renderer/sources/render_geojson_source.hpp>

#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/tile/geojson_source_tile.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/transform_state.hpp>

#include <support/event_loop.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace vdr;
using namespace vdr::test;
using style::GeoJSONSource;
using style::GeoJSONSourceOptions;
using style::GeoJSONTileProvider;

namespace {

GeoFeature point(double longitude, double latitude, PropertyMap properties = {}) {
    return {GeoGeometry(Point<double>{longitude, latitude}), std::move(properties), {}};
}

// Records what it is asked and answers every tile at once with one point.
class RecordingProvider final : public GeoJSONTileProvider {
public:
    // The marker is read at the moment of the request, so a test has to set it before handing the
    // provider to the source.
    void getTile(const CanonicalTileID& id, const TileCallback& callback) override {
        tilesAsked.push_back(id);
        callback({{TilePoint(4096, 4096), {{"from", marker}}, {}}});
    }
    std::vector<GeoFeature> getChildren(std::uint32_t id) override {
        clusters.push_back(id);
        return {point(1, 1), point(2, 2)};
    }
    // The answer is capped at four features and ignores the offset: a limit of 10 gives 4, a limit
    // of 3 gives 3. The offset can therefore be checked only through leafCalls.
    std::vector<GeoFeature> getLeaves(std::uint32_t id, std::uint32_t limit, std::uint32_t offset) override {
        clusters.push_back(id);
        leafCalls.emplace_back(limit, offset);
        return std::vector<GeoFeature>(std::min<std::uint32_t>(limit, 4), point(3, 3));
    }
    std::uint8_t getClusterExpansionZoom(std::uint32_t id) override {
        clusters.push_back(id);
        return 6;
    }

    std::string marker = "first";
    std::vector<CanonicalTileID> tilesAsked;
    // Children, leaves and zoom queries all log here in call order, so an empty list after a query
    // means the source refused it without asking the provider.
    std::vector<std::uint32_t> clusters;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leafCalls;
};

// The bare impl carries the id and options, and the returned one is built from it with the data
// attached. Null data is valid and means a source without content. Each call makes a new impl,
// even around the same provider, so a repeated update differs from the last one only in the impl
// object.
Immutable<style::Source::Impl> geoJSONImpl(std::shared_ptr<GeoJSONTileProvider> data) {
    auto options = std::make_shared<GeoJSONSourceOptions>();
    options->maxzoom = 14;
    const GeoJSONSource::Impl bare("points", options);
    return makeMutable<GeoJSONSource::Impl>(bare, std::move(data));
}

// Takes the variant itself so that the caller picks the stored type: 7 as unsigned, signed, double
// or text gives four different features.
GeoFeature clusterFeature(FeatureValue id) {
    return point(0, 0, {{"cluster_id", std::move(id)}, {"cluster", true}});
}

// "No answer" is a FeatureValue holding NullValue. A feature collection fails the first test, so
// the get after it is not reached with the wrong alternative.
bool isNull(const FeatureExtensionValue& value) {
    return value.is<FeatureValue>() && value.get<FeatureValue>().is<NullValue>();
}

class GeoJSONRenderSourceTest : public ::testing::Test {
protected:
    // At zoom 3 this view needs several tiles at once, which the refresh test depends on. The
    // scheduler uses the same pool and tag as the source, so one wait on the tag covers the work
    // of both.
    GeoJSONRenderSourceTest() {
        parameters.transformState = TransformState(ConstrainMode::None);
        parameters.transformState.setSize({512, 512});
        parameters.transformState.setCenterZoom(GeoPoint(10, 10), 3);
        parameters.workerScheduler = {tag, pool};
    }
    // The body runs before any member is destroyed, so tagged tasks finish while the source and
    // the parameters still exist.
    ~GeoJSONRenderSourceTest() override { pool->waitForEmpty(tag); }

    void update(const std::shared_ptr<GeoJSONTileProvider>& data, bool relayout = false) {
        source.update(geoJSONImpl(data), {}, true, relayout, parameters);
    }
    // Tiles are compared by address: equal sets mean the same objects were kept, which equal ids
    // could not show. The pointers own nothing and serve only for comparison.
    std::set<const Tile*> held() const {
        std::set<const Tile*> tiles;
        for (const auto& [id, tile] : source.getTileManager().getTiles())
            tiles.insert(tile.get());
        return tiles;
    }
    // Pending is checked as well, because a refreshed tile can still be renderable with its old
    // content. With no tiles the result is true, so tests first assert that some are held.
    bool allParsed() const {
        for (const auto& [id, tile] : source.getTileManager().getTiles())
            if (!tile->renderable || tile->pending)
                return false;
        return true;
    }
    // The set folds the one point per tile together, so a result of just "second" means that no
    // queried tile still yields "first".
    std::set<std::string> shownMarkers() const {
        std::set<std::string> markers;
        for (const auto& feature : source.querySourceFeatures({}))
            markers.insert(feature.properties.at("from").get<std::string>());
        return markers;
    }

    // The pool and tag are declared before the source because its initializer reads both, and
    // members are initialized in declaration order.
    std::shared_ptr<WorkerPoolScheduler> pool = std::make_shared<WorkerPoolScheduler>(2);
    const std::uint64_t tag = 4203;
    TileCreateParams parameters;
    RenderGeoJSONSource source{geoJSONImpl(nullptr), {tag, pool}};
};

}  // namespace

TEST_F(GeoJSONRenderSourceTest, PointGroupQueriesAnswerOnlyForUnsignedClusterIDs) {
    auto provider = std::make_shared<RecordingProvider>();
    update(provider);

    struct Case {
        const char* name;
        GeoFeature feature;
        std::string extension;
        std::string field;
        std::optional<PropertyMap> arguments;
        bool answered;
    };
    // This is 4294967303, too large for 32 bits. Its low half is 7, so a provider that sees 7
    // shows that the id was narrowed and not rejected.
    const FeatureValue big = std::uint64_t((std::uint64_t(1) << 32) + 7);
    // Rows that test the extension or field keep a valid id, and rows that test the id keep valid
    // names, so a refusal has one cause. The id's type is matched exactly: a signed 7 or 7.0 is
    // refused although the number would fit. The last row is the accepted counterpart.
    const Case cases[] = {
        {"other extension", clusterFeature(big), "supercluster", "children", std::nullopt, false},
        {"unknown field", clusterFeature(big), "pointgroup", "parents", std::nullopt, false},
        {"field case", clusterFeature(big), "pointgroup", "Children", std::nullopt, false},
        {"no id", point(0, 0), "pointgroup", "children", std::nullopt, false},
        {"signed id zoom", clusterFeature(std::int64_t(7)), "pointgroup", "expansion-zoom", std::nullopt, false},
        {"signed id children", clusterFeature(std::int64_t(7)), "pointgroup", "children", std::nullopt, false},
        {"signed id leaves", clusterFeature(std::int64_t(7)), "pointgroup", "leaves", std::nullopt, false},
        {"double id", clusterFeature(7.0), "pointgroup", "children", std::nullopt, false},
        {"text id", clusterFeature("7"), "pointgroup", "leaves", std::nullopt, false},
        {"zoom", clusterFeature(big), "pointgroup", "expansion-zoom", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over the whole test, so it is emptied for each row before counting.
        provider->clusters.clear();
        const FeatureExtensionValue value = source.queryFeatureExtensions(c.feature, c.extension, c.field, c.arguments);
        EXPECT_EQ(!isNull(value), c.answered);
        EXPECT_EQ(provider->clusters.size(), c.answered ? 1u : 0u);
    }

    // The low 32 bits of the id reach the provider.
    provider->clusters.clear();
    const auto zoom = source.queryFeatureExtensions(clusterFeature(big), "pointgroup", "expansion-zoom", {});
    // The provider returns an 8-bit zoom but the source answers with a 64-bit unsigned value, so
    // the expected value has to be of that type to compare equal.
    EXPECT_EQ(zoom.get<FeatureValue>(), FeatureValue(std::uint64_t(6)));
    const auto children = source.queryFeatureExtensions(clusterFeature(big), "pointgroup", "children", {});
    EXPECT_EQ(children.get<GeoFeatureCollection>().size(), 2u);
    EXPECT_EQ(provider->clusters, (std::vector<std::uint32_t>{7, 7}));
}

TEST_F(GeoJSONRenderSourceTest, LeavesTakeLimitAndOffsetOnlyAsUnsignedValues) {
    auto provider = std::make_shared<RecordingProvider>();
    update(provider);
    using Call = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        std::optional<PropertyMap> arguments;
        Call call;
        std::size_t features;
    };
    // The defaults are limit 10 and offset 0. The offset counts only beside a valid limit: offset
    // 5 alone gives {10, 0}, and a signed limit of 3 discards the valid offset 4 as well. A badly
    // typed offset leaves the limit standing, as in {2, 0}.
    const Case cases[] = {
        {std::nullopt, {10, 0}, 4},
        {PropertyMap{}, {10, 0}, 4},
        {PropertyMap{{"offset", std::uint64_t(5)}}, {10, 0}, 4},
        {PropertyMap{{"limit", std::uint64_t(3)}}, {3, 0}, 3},
        {PropertyMap{{"limit", std::uint64_t(3)}, {"offset", std::uint64_t(4)}}, {3, 4}, 3},
        {PropertyMap{{"limit", std::int64_t(3)}, {"offset", std::uint64_t(4)}}, {10, 0}, 4},
        {PropertyMap{{"limit", std::uint64_t(2)}, {"offset", 4.0}}, {2, 0}, 2},
        {PropertyMap{{"limit", std::uint64_t(2)}, {"offset", "4"}}, {2, 0}, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        provider->leafCalls.clear();
        const auto leaves =
            source.queryFeatureExtensions(clusterFeature(std::uint64_t(9)), "pointgroup", "leaves", cases[i].arguments);
        // Stops the test on an empty log, since the next check indexes the first entry.
        ASSERT_EQ(provider->leafCalls.size(), 1u);
        EXPECT_EQ(provider->leafCalls[0], cases[i].call);
        EXPECT_EQ(leaves.get<GeoFeatureCollection>().size(), cases[i].features);
    }
}

TEST_F(GeoJSONRenderSourceTest, ClustersOfRealDataAnswerThroughTheSource) {
    auto options = std::make_shared<GeoJSONSourceOptions>();
    options->cluster = true;
    options->clusterRadius = 80;
    GeoFeatureCollection points;
    // The points span 0.11 degrees of longitude and 0.02 of latitude, tiny against the cluster
    // radius at zoom 0, so all twelve merge into one cluster.
    for (int i = 0; i < 12; ++i)
        points.push_back(point(10 + 0.01 * i, 10 + 0.01 * (i % 3), {{"n", std::uint64_t(i)}}));
    auto provider = GeoJSONTileProvider::create(GeoJSONValue(points), pool, options);
    update(provider);

    std::vector<TileGeoFeature> top;
    // The result is read on the next line, so this relies on the provider calling back before
    // getTile returns.
    provider->getTile({0, 0, 0}, [&](std::vector<TileGeoFeature> features) { top = std::move(features); });
    ASSERT_EQ(top.size(), 1u);
    const FeatureValue clusterID = top[0].properties.at("cluster_id");
    ASSERT_TRUE(clusterID.is<std::uint64_t>());
    const GeoFeature cluster = point(10, 10, top[0].properties);

    const auto three =
        source.queryFeatureExtensions(cluster, "pointgroup", "leaves", PropertyMap{{"limit", std::uint64_t(3)}});
    EXPECT_EQ(three.get<GeoFeatureCollection>().size(), 3u);
    // A limit above 12 returns every leaf and gives the reference order: with offset 4, the first
    // leaf has to equal element 4 of this list.
    const auto all =
        source.queryFeatureExtensions(cluster, "pointgroup", "leaves", PropertyMap{{"limit", std::uint64_t(100)}});
    EXPECT_EQ(all.get<GeoFeatureCollection>().size(), 12u);
    const auto fromFour = source.queryFeatureExtensions(
        cluster, "pointgroup", "leaves", PropertyMap{{"limit", std::uint64_t(3)}, {"offset", std::uint64_t(4)}});
    ASSERT_EQ(fromFour.get<GeoFeatureCollection>().size(), 3u);
    EXPECT_EQ(fromFour.get<GeoFeatureCollection>()[0], all.get<GeoFeatureCollection>()[4]);
    const auto zoom = source.queryFeatureExtensions(cluster, "pointgroup", "expansion-zoom", std::nullopt);
    EXPECT_EQ(
        zoom.get<FeatureValue>(),
        FeatureValue(std::uint64_t(provider->getClusterExpansionZoom(std::uint32_t(clusterID.get<std::uint64_t>())))));

    // Once the source's data is gone nothing answers.
    source.update(geoJSONImpl(nullptr), {}, true, false, parameters);
    // Releases the test's own reference too, so the query cannot depend on the provider being kept
    // alive from here.
    provider.reset();
    EXPECT_TRUE(isNull(source.queryFeatureExtensions(cluster, "pointgroup", "leaves", std::nullopt)));
}

TEST_F(GeoJSONRenderSourceTest, NewDataInContinuousModeRefreshesTheVisibleTilesInPlace) {
    auto first = std::make_shared<RecordingProvider>();
    update(first);
    const std::set<const Tile*> visible = held();
    ASSERT_GE(visible.size(), 4u);
    ASSERT_TRUE(waitFor([&] { return allParsed(); }));
    EXPECT_EQ(shownMarkers(), std::set<std::string>{"first"});

    // Tiles left behind by a pan wait in the cache.
    parameters.transformState.setCenterZoom(GeoPoint(-40, -100), 3);
    update(first);
    ASSERT_TRUE(waitFor([&] { return allParsed(); }));
    parameters.transformState.setCenterZoom(GeoPoint(10, 10), 3);
    update(first);
    // Without this, finding the cache empty after the data change would prove nothing.
    ASSERT_GT(source.getTileManager().getCache().size(), 0u);
    // Taken again after the pan, because the tiles now in view need not be the objects held at the
    // start.
    const std::set<const Tile*> shown = held();
    ASSERT_TRUE(waitFor([&] { return allParsed(); }));

    auto second = std::make_shared<RecordingProvider>();
    second->marker = "second";
    update(second);
    // The same objects stay in view, while the cached ones are dropped instead of refreshed: the
    // new provider gets one request per shown tile and none for the cache.
    EXPECT_EQ(held(), shown);
    EXPECT_EQ(source.getTileManager().getCache().size(), 0u);
    EXPECT_EQ(second->tilesAsked.size(), shown.size());
    // The markers are part of the wait because old points can still be served until the new parse
    // arrives.
    ASSERT_TRUE(waitFor([&] { return allParsed() && shownMarkers() == std::set<std::string>{"second"}; }));

    // Without data the last tiles stay, and the camera moving away asks for nothing.
    source.update(geoJSONImpl(nullptr), {}, true, false, parameters);
    // Both place and zoom change, so the held set would differ if the source still followed the
    // camera.
    parameters.transformState.setCenterZoom(GeoPoint(60, 120), 5);
    source.update(geoJSONImpl(nullptr), {}, true, false, parameters);
    EXPECT_EQ(held(), shown);
    EXPECT_EQ(second->tilesAsked.size(), shown.size());
}

TEST_F(GeoJSONRenderSourceTest, NewDataInStillModesDropsEveryTile) {
    // Set before the first update, so that the source never runs in continuous mode here.
    parameters.mode = MapMode::Static;
    auto first = std::make_shared<RecordingProvider>();
    update(first);
    ASSERT_FALSE(held().empty());
    const std::size_t asked = first->tilesAsked.size();

    auto second = std::make_shared<RecordingProvider>();
    update(second);
    // Every tile is new and asked the new data once, at creation.
    EXPECT_EQ(first->tilesAsked.size(), asked);
    EXPECT_EQ(second->tilesAsked.size(), held().size());

    source.update(geoJSONImpl(nullptr), {}, true, false, parameters);
    // Unlike in continuous mode, losing the data empties the source at once.
    EXPECT_TRUE(held().empty());
}
