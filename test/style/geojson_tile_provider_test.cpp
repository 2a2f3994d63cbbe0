/*
 * Checks how GeoJSON data turns into tile features along two paths: collections with clustering on
 * are grouped into clusters zoom by zoom, and other data is cut into tiles with a buffer and
 * simplification. Each test builds its own provider, asks for tiles, and reads cluster ids out of
 * the features to query children, leaves and expansion zooms. Cut tiles come back through the
 * asking thread's run loop, so the helpers wait on that loop before looking at results. Distances
 * are in tile units, 8192 to a tile, so the same unit covers half as much of the world at each
 * higher zoom.
 */
#include "source_test_support.hpp"
#include "style_test_util.hpp"

#include <support/held_scheduler.hpp>
#include <support/log_capture.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/style/conversion/geojson_options.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/tile_id.hpp>

#include <vdr/util/weak_handle.hpp>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <thread>

using namespace vdr;
using namespace vdr::style;
using vdr::test::settle;
using vdr::test::waitFor;

namespace {

// Used as a limit no cluster here can reach, so the answer's length is set by the cluster itself.
constexpr auto allLeaves = std::numeric_limits<std::uint32_t>::max();

// The result is not const, so a test can still change the radius or the zoom limit before handing
// it to a provider.
std::shared_ptr<GeoJSONSourceOptions> clustered() {
    auto options = std::make_shared<GeoJSONSourceOptions>();
    options->cluster = true;
    return options;
}

GeoFeature point(double lon, double lat, PropertyMap properties = {}) {
    return GeoFeature{Point<double>{lon, lat}, std::move(properties), {}};
}

// Longitude and latitude of a position in world units (0..1 both ways).
Point<double> fromWorld(double x, double y) {
    // Inverse of the Web Mercator projection. The middle of the world, y 0.5, gives exp(0) and so
    // latitude 0; y 0.2 gives about 72.7 degrees north. Smaller y lies further north.
    const double lat = (2.0 * std::atan(std::exp(std::numbers::pi * (1.0 - 2.0 * y))) - std::numbers::pi / 2.0) *
                       180.0 / std::numbers::pi;
    return {(x - 0.5) * 360.0, lat};
}

std::shared_ptr<GeoJSONTileProvider> make(const GeoJSONValue& data,
                                          std::shared_ptr<const GeoJSONSourceOptions> options) {
    return GeoJSONTileProvider::create(data, Scheduler::sequenced(), std::move(options));
}

// The tile's features, waiting for them on this thread's loop when they come later.
std::vector<TileGeoFeature> tileOf(GeoJSONTileProvider& provider, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    // The optional tells an empty tile from one that has not arrived: an empty list still sets it
    // and ends the wait.
    std::optional<std::vector<TileGeoFeature>> features;
    provider.getTile(CanonicalTileID{z, x, y}, [&](std::vector<TileGeoFeature> list) { features = std::move(list); });
    EXPECT_TRUE(waitFor([&] { return features.has_value(); }));
    return features.value_or(std::vector<TileGeoFeature>{});
}

// The tile of zoom z holding the position.
CanonicalTileID tileAt(double lon, double lat, std::uint8_t z) {
    const double n = std::ldexp(1.0, z);
    // Forward Web Mercator, the inverse of fromWorld. For longitude 1, latitude 1 at zoom 18, n is
    // 262144, x is 131800.2 and y is 130343.8; the casts drop the fraction, giving tile
    // 131800/130343. Longitude must stay below 180, which would give the column n, one past the
    // last, and the logarithm has no finite value at the poles.
    const double s = std::sin(lat * std::numbers::pi / 180.0);
    const double y = 0.5 - 0.25 * std::log((1 + s) / (1 - s)) / std::numbers::pi;
    return {z, std::uint32_t((lon / 360.0 + 0.5) * n), std::uint32_t(y * n)};
}

// Goes by the presence of the key, whatever its value, and can be asked of any feature; the two
// readers below throw when their key is absent, so call this first on mixed tiles.
bool isCluster(const TileGeoFeature& feature) {
    return feature.properties.count("cluster") != 0;
}

// The property holds 64 bits but the provider's queries take 32. The low five bits of an id hold a
// zoom, the bits above them the index of a point.
std::uint32_t clusterID(const TileGeoFeature& feature) {
    return std::uint32_t(feature.properties.at("cluster_id").get<std::uint64_t>());
}

std::uint64_t pointCount(const TileGeoFeature& feature) {
    return feature.properties.at("point_count").get<std::uint64_t>();
}

// A number may sit in any of three numeric alternatives. Anything else becomes NaN, which compares
// equal to nothing, so a property of the wrong type fails an equality check instead of passing as
// zero.
double numberOf(const FeatureValue& value) {
    return value.match([](double d) { return d; }, [](std::uint64_t u) { return double(u); },
                       [](std::int64_t i) { return double(i); }, [](const auto&) { return std::nan(""); });
}

// Points placed by a fixed generator, so clusters of many sizes form.
GeoFeatureCollection scatteredPoints(int count) {
    GeoFeatureCollection features;
    std::uint32_t state = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and
        // platform. The lowest eight bits are dropped below because they repeat quickly in a
        // generator of this kind.
        state = state * 1103515245u + 12345u;
        return double((state >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < count; ++i) {
        // Longitude and latitude are drawn in separate statements to fix their order; as two calls
        // in one argument list their order would be unspecified.
        const double lon = -40.0 + 80.0 * next();
        const double lat = -30.0 + 60.0 * next();
        // Values run from 1 to 7. Being small whole numbers, their sums are exact in a double in
        // whatever order they are added, which lets a test compare sums with plain equality.
        features.push_back(point(lon, lat, {{"n", double(i % 7 + 1)}}));
    }
    return features;
}

}  // namespace

TEST(GeoJSONTileProvider, DefaultClusterRadiusIs800Units) {
    // 800 of 8192 units at zoom 0 is 0.0977 of the world's width.
    const auto close = make(GeoFeatureCollection{point(-16.2, 0), point(16.2, 0)}, clustered());  // 0.09 apart
    const auto far = make(GeoFeatureCollection{point(-18, 0), point(18, 0)}, clustered());        // 0.1 apart
    const auto closeTile = tileOf(*close, 0, 0, 0);
    ASSERT_EQ(closeTile.size(), 1u);
    EXPECT_TRUE(isCluster(closeTile[0]));
    EXPECT_EQ(pointCount(closeTile[0]), 2u);
    // The clusters have split: the radius is now 0.0488 of the world and the points are 0.09
    // apart. Both still show in this one tile, since the eastern point lies 0.045 of the world
    // past its right edge, about 737 units, inside the buffer.
    EXPECT_EQ(tileOf(*close, 1, 0, 1).size(), 2u) << "half the radius at zoom 1";
    EXPECT_EQ(tileOf(*far, 0, 0, 0).size(), 2u);
}

TEST(GeoJSONTileProvider, DefaultTilerBufferIs2048AndToleranceSixUnits) {
    // Tile 1/0/0 spans x 0..0.5; 2048 units of buffer reach to x 0.625.
    const auto inBuffer = fromWorld(0.6, 0.2);
    // In units of a zoom 1 tile, x 0.6 lies 0.1 * 2 * 8192 = 1638 past the right edge and x 0.65
    // lies 2458 past it, one on each side of the 2048 limit.
    const auto beyond = fromWorld(0.65, 0.2);
    const auto tiled = make(GeoFeatureCollection{GeoFeature{inBuffer, {{"in", true}}, {}}, GeoFeature{beyond, {}, {}}},
                            GeoJSONSourceOptions::defaultOptions());
    const auto features = tileOf(*tiled, 1, 0, 0);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].properties.count("in"), 1u);

    // A bend 5 units deep is simplified away at zoom 0, one 7 units deep is kept.
    auto bentLine = [](double depth) {
        // At zoom 0 one unit is 1/8192 of the world, so depth is directly the distance of the
        // middle vertex from the straight line between the ends.
        return GeoFeature{
            LineString<double>{fromWorld(0.25, 0.5), fromWorld(0.5, 0.5 + depth / 8192.0), fromWorld(0.75, 0.5)},
            {},
            {}};
    };
    // The signs put the bends on opposite sides of the line; simplification looks at the size of
    // the deviation, 5 or 7, not its direction.
    const auto lines = make(GeoFeatureCollection{bentLine(5), bentLine(-7)}, GeoJSONSourceOptions::defaultOptions());
    const auto cut = tileOf(*lines, 0, 0, 0);
    ASSERT_EQ(cut.size(), 2u);
    std::vector<std::size_t> vertices;
    for (const auto& feature : cut)
        vertices.push_back(feature.geometry.get<LineString<std::int16_t>>().size());
    // Sorted so that the check does not depend on the order of the features in the tile. Two
    // vertices mean the bend was dropped, three that it was kept.
    std::sort(vertices.begin(), vertices.end());
    EXPECT_EQ(vertices, (std::vector<std::size_t>{2, 3}));
}

// Recomputes each cluster's reduced values from its leaves, which checks the step-by-step merging
// across zooms against a direct calculation.
TEST(GeoJSONTileProvider, ReducedPropertiesEqualTheSumOverTheLeaves) {
    conversion::ConversionError error;
    // Each cluster property pairs a reducing operator with an expression evaluated per point:
    // "sum" adds up n and "most" keeps the largest.
    auto options = style::test::fromJson<GeoJSONSourceOptions>(
        R"({"cluster": true, "clusterProperties": {"sum": ["+", ["get", "n"]], "most": ["max", ["get", "n"]]}})",
        error.message);
    ASSERT_TRUE(options) << error.message;
    const auto data = scatteredPoints(300);
    const auto provider = make(data, std::make_shared<const GeoJSONSourceOptions>(std::move(*options)));

    int clusters = 0;
    // Zooms 0 to 4 are walked completely: 1 + 4 + 16 + 64 + 256 = 341 tiles.
    for (std::uint8_t z = 0; z <= 4; ++z) {
        const std::uint32_t n = 1u << z;
        for (std::uint32_t x = 0; x < n; ++x) {
            for (std::uint32_t y = 0; y < n; ++y) {
                for (const auto& feature : tileOf(*provider, z, x, y)) {
                    if (!isCluster(feature))
                        continue;
                    // A cluster in the buffer of a neighbouring tile can be met again, so this
                    // counts sightings, not distinct clusters.
                    ++clusters;
                    const auto leaves = provider->getLeaves(clusterID(feature), allLeaves, 0);
                    double sum = 0;
                    // Zero is a valid start for the maximum because every n is at least 1.
                    double most = 0;
                    for (const auto& leaf : leaves) {
                        sum += numberOf(leaf.properties.at("n"));
                        most = std::max(most, numberOf(leaf.properties.at("n")));
                    }
                    EXPECT_EQ(leaves.size(), pointCount(feature));
                    EXPECT_EQ(numberOf(feature.properties.at("sum")), sum);
                    EXPECT_EQ(numberOf(feature.properties.at("most")), most);
                }
            }
        }
    }
    // Guards against an empty pass: without clusters the comparisons in the loop would never run.
    EXPECT_GT(clusters, 10);
}

TEST(GeoJSONTileProvider, LeavesHonourLimitAndOffset) {
    const auto provider = make(scatteredPoints(300), clustered());
    const auto world = tileOf(*provider, 0, 0, 0);
    // Plain points count as 0 because they have no point count to read. If the tile held nothing
    // but plain points, one of them would win, which the assertion below catches.
    const auto biggest = std::max_element(world.begin(), world.end(), [](const auto& a, const auto& b) {
        return (isCluster(a) ? pointCount(a) : 0) < (isCluster(b) ? pointCount(b) : 0);
    });
    ASSERT_TRUE(isCluster(*biggest));
    const std::uint32_t id = clusterID(*biggest);
    const auto all = provider->getLeaves(id, allLeaves, 0);
    // The cases below reach up to index 8 and need leaves left over after offset 7, so a tiny
    // cluster would not exercise them.
    ASSERT_GE(all.size(), 20u);
    EXPECT_EQ(all.size(), pointCount(*biggest));

    // The expected answer is the half-open range from..to of the full list: limit 3 at offset 5
    // means leaves 5, 6 and 7. A limit past the end is cut short, an offset equal to the size
    // gives nothing, and limit 0 means no leaves rather than no limit.
    struct Case {
        std::uint32_t limit, offset;
        std::size_t from, to;
    };
    const Case cases[] = {
        {3, 0, 0, 3}, {3, 5, 5, 8}, {1000, 7, 7, all.size()}, {4, std::uint32_t(all.size()), 0, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        const auto leaves = provider->getLeaves(id, c.limit, c.offset);
        // Comparing with a slice of the full list also requires the leaf order to stay the same
        // from call to call, which paging depends on.
        const std::vector<GeoFeature> expected(all.begin() + c.from, all.begin() + c.to);
        EXPECT_EQ(leaves, expected) << "limit " << c.limit << " offset " << c.offset;
    }
}

TEST(GeoJSONTileProvider, UnknownClusterIdsAreRefused) {
    const auto provider = make(scatteredPoints(50), clustered());
    // An id is (point index << 5) | origin zoom, so these are 25 and 3200005. The id 64 used at
    // the end is 2 << 5, whose zoom bits are all zero.
    const std::uint32_t badIds[] = {
        (0u << 5) | 25,      // no level at zoom 25
        (100000u << 5) | 5,  // no such point at zoom 5
    };
    for (const std::uint32_t id : badIds) {
        for (const auto& query : std::vector<std::function<void()>>{[&] { provider->getChildren(id); },
                                                                    [&] { provider->getLeaves(id, 10, 0); },
                                                                    [&] { provider->getClusterExpansionZoom(id); }}) {
            // Caught by hand so that the message is compared as well as the type; a different
            // exception type escapes and fails the test.
            try {
                query();
                ADD_FAILURE() << "id " << id << " was accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "No cluster with the specified id.");
            }
        }
    }
    // Origin zoom 0 names no cluster: the answer is 255, without a query.
    EXPECT_EQ(provider->getClusterExpansionZoom(64), 255);
}

TEST(GeoJSONTileProvider, ExpansionZoomIsWhereAClusterSplits) {
    // Two points 0.09 of the world apart are one cluster at zoom 0 only.
    const auto provider = make(GeoFeatureCollection{point(-16.2, 0), point(16.2, 0)}, clustered());
    const auto world = tileOf(*provider, 0, 0, 0);
    ASSERT_EQ(world.size(), 1u);
    // At zoom 1 the radius has shrunk to 0.0488 of the world, less than the gap, so that is the
    // first zoom where the two points stand apart.
    EXPECT_EQ(provider->getClusterExpansionZoom(clusterID(world[0])), 1);
    EXPECT_EQ(provider->getChildren(clusterID(world[0])).size(), 2u);
}

TEST(GeoJSONTileProvider, ClusteredDataSkipsFeaturesThatAreNotPoints) {
    vdr::test::LogCapture log;
    // The two points are close enough to merge at zoom 0. The last feature has a single position
    // but is a MultiPoint, and so is skipped along with the line.
    const GeoFeatureCollection mixed{
        point(10, 10, {{"k", 1.0}}),
        GeoFeature{LineString<double>{{0, 0}, {1, 1}}, {}, {}},
        point(10.0001, 10, {{"k", 2.0}}),
        GeoFeature{MultiPoint<double>{{5, 5}}, {}, {}},
    };
    std::shared_ptr<GeoJSONTileProvider> provider;
    ASSERT_NO_THROW(provider = make(mixed, clustered()));
    const auto world = tileOf(*provider, 0, 0, 0);
    ASSERT_EQ(world.size(), 1u);
    EXPECT_EQ(pointCount(world[0]), 2u);
    EXPECT_TRUE(log.waitFor("2 features that are not points", "WARNING"));
    // One warning covers the whole collection and carries the number of skipped features; logging
    // per feature would give two lines here.
    int warnings = 0;
    for (const auto& line : log.all())
        warnings += line.find("not points") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    // Through the source: set by the host, and fetched and built on a worker.
    GeoJSONSource source("g", clustered());
    style::test::RecordingObserver observer;
    source.setObserver(&observer);
    ASSERT_NO_THROW(source.setGeoJSON(mixed));
    style::test::ScriptedFileSource fileSource;
    // The answer has to be queued before loadDescription asks for it. Its polygon is skipped on
    // the worker just as the line is skipped above.
    fileSource.answers.push_back(style::test::dataResponse(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 1]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
            "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}}]})"));
    source.setURL("https://g.test/mixed.geojson");
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }));
    // "changed" comes from setGeoJSON and "loaded" from the fetch. An error call in between would
    // mean the polygon had made the load fail.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"changed", "loaded"}));
    // The source hands out a weak reference to its data, so it is locked and checked before the
    // tile is read.
    const auto fetched = source.geoJSONImpl().getData().lock();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(tileOf(*fetched, 0, 0, 0).size(), 1u);
}

TEST(GeoJSONTileProvider, OversizedOptionsSaturateInsteadOfWrapping) {
    // 4096 pixels are 65536 units: wrapped to 16 bits that would be no radius at all.
    auto wide = clustered();
    // A pixel is 16 units, so this asks for 65536, one more than 16 bits can hold; saturated it is
    // 65535, eight times the width of the world.
    wide->clusterRadius = 4096;
    const auto clusteredFar = make(GeoFeatureCollection{point(-100, 0), point(100, 0)}, wide);
    const auto world = tileOf(*clusteredFar, 0, 0, 0);
    ASSERT_FALSE(world.empty());
    for (const auto& feature : world) {  // the radius reaches round the world: copies in both buffers
        ASSERT_TRUE(isCluster(feature));
        EXPECT_EQ(pointCount(feature), 2u);
    }

    auto buffered = std::make_shared<GeoJSONSourceOptions>();
    buffered->buffer = 4096;
    // The point is 0.4 of the world past the right edge of tile 1/0/0, about 6554 units, far
    // outside the default buffer of 2048.
    const auto tiled = make(GeoFeatureCollection{GeoFeature{fromWorld(0.9, 0.2), {}, {}}}, buffered);
    // 65535 units reach across the world; wrapped to 16 bits there would be no buffer.
    EXPECT_FALSE(tileOf(*tiled, 1, 0, 0).empty());
}

// A buffer reaching past the 16-bit coordinates would wrap the cut geometry to
// the other side of the tile: it is held where the tile's coordinates end.
TEST(GeoJSONTileProvider, TheTilerBufferStopsWhereTileCoordinatesEnd) {
    auto buffered = std::make_shared<GeoJSONSourceOptions>();
    buffered->buffer = 4000;  // 64000 units
    const Polygon<double> wide{{{-170, -60}, {170, -60}, {170, 60}, {-170, 60}, {-170, -60}}};
    const auto tiled = make(GeoFeatureCollection{GeoFeature{wide, {}, {}}}, buffered);
    // The ring's left side, longitude -170, is at 0.0278 of the world, or 0.222 tiles at zoom 3.
    // That is 2.778 tiles left of column 3, which gives -22756 units and fits in 16 bits. The
    // right side does not fit, and 8192 + 24575 = 32767 is the largest 16-bit coordinate.
    const auto features = tileOf(*tiled, 3, 3, 3);
    ASSERT_EQ(features.size(), 1u);
    // Started at the opposite extremes, so the first vertex replaces both.
    int lowest = 32767, highest = -32768;
    for (const auto& ring : features[0].geometry.get<Polygon<std::int16_t>>())
        for (const auto& point : ring) {
            lowest = std::min<int>(lowest, point.x);
            highest = std::max<int>(highest, point.x);
        }
    // The ring reaches 39150 units to the right, cut at the held buffer, and
    // -22756 to the left, within it.
    EXPECT_EQ(highest, 8192 + 24575);
    EXPECT_EQ(lowest, -22756);
}

TEST(GeoJSONTileProvider, ClusterMaxZoomIsCappedToFitTheClusterId) {
    // Two points 1e-11 of the world apart cluster at every zoom up to the cap.
    auto deep = clustered();
    deep->clusterMaxZoom = 255;
    // Even at zoom 30 the gap is 1e-11 * 2^30 * 8192, about 88 units, well within the default
    // radius of 800.
    const double x = 0.3;
    const double y = 0.4;
    const auto provider = make(
        GeoFeatureCollection{GeoFeature{fromWorld(x, y), {}, {}}, GeoFeature{fromWorld(x + 1e-11, y), {}, {}}}, deep);
    const std::uint8_t top = GeoJSONTileProvider::maxClusterZoom;
    // Hides the helper of the same name: the position is fixed and just the zoom varies. ldexp
    // yields 2^z as a double, so high zooms cannot overflow an integer shift.
    const auto tileAt = [&](std::uint8_t z) {
        const double n = std::ldexp(1.0, z);
        return tileOf(*provider, z, std::uint32_t(x * n), std::uint32_t(y * n));
    };
    const auto atTop = tileAt(top);
    ASSERT_EQ(atTop.size(), 1u);
    ASSERT_TRUE(isCluster(atTop[0]));
    // A cluster shown at zoom z carries z + 1 in the low five bits of its id. That sum may be at
    // most 31, so clustering can go no higher than zoom 30.
    EXPECT_EQ(clusterID(atTop[0]) & 31u, top + 1u);
    EXPECT_EQ(provider->getChildren(clusterID(atTop[0])).size(), 2u);
    // Zooms past the cap read the level of the input points.
    const auto beyond = tileAt(top + 2);
    ASSERT_EQ(beyond.size(), 2u);
    EXPECT_FALSE(isCluster(beyond[0]));
}

// Clustering needs a feature collection with something in it. A single feature, an empty
// collection and a bare geometry are tiled as they are, even though the options ask for clusters.
TEST(GeoJSONTileProvider, ClusteredSourceWithoutACollectionIsTiled) {
    const GeoJSONValue inputs[] = {GeoJSONValue(point(1, 1, {{"a", 1.0}})), GeoJSONValue(GeoFeatureCollection{}),
                                   GeoJSONValue(GeoGeometry(Point<double>{1, 1}))};
    const std::size_t features[] = {1, 0, 1};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        const auto provider = make(inputs[i], clustered());
        // Cluster queries on tiled data answer with nothing instead of throwing, unlike an unknown
        // id on clustered data. 33 is (1 << 5) | 1, a well-formed id.
        EXPECT_TRUE(provider->getChildren(33).empty());
        EXPECT_TRUE(provider->getLeaves(33, 10, 0).empty());
        EXPECT_EQ(provider->getClusterExpansionZoom(33), 0);
        const auto tile = tileOf(*provider, 0, 0, 0);
        ASSERT_EQ(tile.size(), features[i]);
        if (!tile.empty()) {
            EXPECT_FALSE(isCluster(tile[0]));
        }
    }
}

TEST(GeoJSONTileProvider, EdgeTilesShowClustersAcrossTheAntimeridian) {
    const auto provider = make(GeoFeatureCollection{point(179.5, -10), point(179.6, -10)}, clustered());
    // At zoom 2 the points lie near x 8147 and 8156 in the easternmost tile. Seen from column 0,
    // one world width away, they are 8192 less, about -45 and -36, so the same cluster shows in
    // both edge tiles.
    const auto west = tileOf(*provider, 2, 0, 2);
    ASSERT_EQ(west.size(), 1u);
    EXPECT_TRUE(isCluster(west[0]));
    EXPECT_LT(west[0].geometry.get<Point<std::int16_t>>().x, 0) << "in the western buffer";
    const auto east = tileOf(*provider, 2, 3, 2);
    ASSERT_EQ(east.size(), 1u);
    EXPECT_GT(east[0].geometry.get<Point<std::int16_t>>().x, 8000);
}

TEST(GeoJSONTileProvider, WithoutClusterPropertiesClustersCarryOnlyTheirOwn) {
    const auto provider =
        make(GeoFeatureCollection{point(1, 1, {{"a", 1.0}}), point(1.01, 1, {{"a", 2.0}})}, clustered());
    const auto world = tileOf(*provider, 0, 0, 0);
    ASSERT_EQ(world.size(), 1u);
    std::set<std::string> keys;
    for (const auto& [key, value] : world[0].properties)
        keys.insert(key);
    // The points' own "a" is missing: without a reducer there is no rule for merging differing
    // values, so a cluster takes none of them.
    EXPECT_EQ(keys, (std::set<std::string>{"cluster", "cluster_id", "point_count", "point_count_abbreviated"}));
    // Above the clustering zooms the points keep their own properties.
    const auto id = tileAt(1, 1, 18);
    // The points are 0.01 degrees apart, which is 7.3 tiles at zoom 18, so this tile holds just
    // the first.
    const auto points = tileOf(*provider, id.z, id.x, id.y);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].properties.count("a"), 1u);
}

TEST(GeoJSONTileProvider, CutTilesArriveLaterOnTheAskingThreadOnly) {
    const auto provider = make(GeoFeatureCollection{point(1, 1)}, GeoJSONSourceOptions::defaultOptions());
    bool called = false;
    std::thread::id thread;
    provider->getTile(CanonicalTileID{0, 0, 0}, [&](std::vector<TileGeoFeature> features) {
        called = true;
        thread = std::this_thread::get_id();
    });
    // Must come before anything runs this thread's loop, since that loop is what delivers the
    // answer.
    EXPECT_FALSE(called) << "tiles are cut on the source's scheduler";
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(thread, std::this_thread::get_id());

    // A thread whose loop is gone gets no answer.
    std::atomic<bool> lateCall{false};
    // The loop is destroyed when the lambda returns, right after the request, so the answer has no
    // loop left to arrive on. The flag is atomic because a wrong call could come from another
    // thread.
    std::thread asker([&] {
        util::RunLoop loop;
        provider->getTile(CanonicalTileID{0, 0, 0}, [&](std::vector<TileGeoFeature>) { lateCall = true; });
    });
    asker.join();
    // Gives a late answer time to show up; checking straight away could pass before the cut had
    // even run.
    settle(100);
    EXPECT_FALSE(lateCall);

    // An empty callback is refused at the call itself, on the asking thread, by tiled and
    // clustered providers alike.
    EXPECT_THROW(provider->getTile(CanonicalTileID{0, 0, 0}, {}), std::bad_function_call);
    const auto clusters = make(GeoFeatureCollection{point(1, 1)}, clustered());
    EXPECT_THROW(clusters->getTile(CanonicalTileID{0, 0, 0}, {}), std::bad_function_call);
}

using vdr::test::HeldScheduler;

TEST(GeoJSONTileProvider, AReplacedProviderIsFreedWhileItsCutsStillWaitAndTheyCutNothing) {
    // Data replaced faster than its tiles are cut: the cuts queued for the old
    // data may not keep its tiler, nor spend time on tiles nobody waits for.
    auto held = std::make_shared<HeldScheduler>();
    malloc_trim(0);
    // Bytes in use according to glibc. This is the baseline, taken before the points exist, that
    // the later readings are compared with.
    const std::size_t before = mallinfo2().uordblks;
    GeoFeatureCollection points;
    // Row i / 340 reaches 117, so the points fill a grid from longitude -170 to 169 and latitude
    // -80 to 37 with no position repeated. The long names make each point cost heap memory that
    // can be measured.
    for (int i = 0; i < 40000; ++i)
        points.push_back(
            {Point<double>{-170.0 + (i % 340), -80.0 + (i / 340) % 160},
             {{"name", std::string("a point with a name long enough to be on the heap") + std::to_string(i)}},
             std::uint64_t(i)});
    // The points are moved in, so the test keeps no copy of its own that would still count as
    // memory in use after the provider is gone.
    auto provider =
        GeoJSONTileProvider::create(GeoJSONValue(std::move(points)), held, GeoJSONSourceOptions::defaultOptions());
    int answers = 0;
    // These four cuts stay queued in the held scheduler until runAll, so they outlive the provider
    // released below.
    for (std::uint32_t x = 0; x < 4; ++x)
        provider->getTile(CanonicalTileID{2, x, 1}, [&](std::vector<TileGeoFeature>) { ++answers; });
    const std::size_t built = mallinfo2().uordblks;
    // A sanitizer's allocator is not glibc's, whose counters then stay at 0.
    const bool counted = built != 0;
    if (counted) {
        // 8 MiB is roughly 210 bytes for each of the 40000 points. The growth has to be large, or
        // the comparison after the release would drown in unrelated allocations.
        ASSERT_GT(built, before + 8 * 1024 * 1024);
    }

    // Drops the test's handle while the cuts are still queued. If a queued cut owned the tiler,
    // its memory would stay in use here.
    provider.reset();
    malloc_trim(0);
    const std::size_t released = mallinfo2().uordblks;
    if (counted) {
        // At most a quarter of the growth may remain: after growing by 12 MiB, less than 3 MiB.
        // Adding to the baseline, rather than subtracting it from the reading, avoids unsigned
        // wrap-around should the reading fall below it.
        EXPECT_LT(released, before + (built - before) / 4)
            << "built " << built - before << ", still held " << released - before;
    }
    // Now the orphaned cuts run. They have to cope with the provider being gone, and none of them
    // may call back.
    held->runAll();
    settle(50);
    EXPECT_EQ(answers, 0);
}
