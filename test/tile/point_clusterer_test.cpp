/*
 * Checks point clustering from two sides: the spatial index is compared with brute-force loops,
 * and the clusterer with hand-worked points and with sums over random ones. Helpers build options
 * and features, which a test hands to a PointClusterer and then reads back by level, by tile or by
 * cluster id. A cluster id is position * 32 + zoom and names a point in the level one zoom deeper
 * than the cluster, so expected ids depend on the order of the input. Expected tile coordinates
 * depend on the extent and radius of the options in use.
 */
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/geometry/static_kd_index.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace vdr;

namespace {

// The GeoJSON source's configuration with its default clustering settings.
PointClustererOptions sourceDefaults() {
    PointClustererOptions o;
    o.minZoom = 0;
    o.maxZoom = 17;
    // 50 * 16 = 800 units, just under a tenth of the 8192-unit tile width.
    o.radius = std::uint16_t(std::round(50 * 16.0));
    o.extent = 8192;
    o.minPoints = 2;
    return o;
}

GeoFeature point(double lon, double lat, FeatureIdentifier id = {}, PropertyMap props = {}) {
    return {Point<double>{lon, lat}, std::move(props), std::move(id)};
}

// The position in the list serves both as id and as the property "i". Latitudes stop at 80 degrees
// and longitudes at 179.5, so no point sits on the edge of the projected world.
std::vector<GeoFeature> randomPoints(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(-179.5, 179.5), lat(-80, 80);
    std::vector<GeoFeature> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(point(lon(rng), lat(rng), std::uint64_t(i), {{"i", int(i)}}));
    return out;
}

// A feature without point_count is a single input point and weighs 1, so summing this over a tile
// counts input points rather than features.
std::uint64_t countOf(const TileGeoFeature& f) {
    auto it = f.properties.find("point_count");
    return it == f.properties.end() ? 1 : it->second.get<std::uint64_t>();
}

// A cluster of five: a pair and a triple that merge only at zoom 0.
std::vector<GeoFeature> pairAndTriple() {
    // As fractions of the world's width the pair lies at 0.1 and 0.101 and the triple near 0.16.
    // With the options of small() the radius is 40 / 512 = 0.078 of the world at zoom 0 and 0.039
    // at zoom 1, so the gap of about 0.06 is bridged at zoom 0 alone.
    return {point(-144.0, 0, 10), point(-143.64, 0, 11), point(-122.4, 0, 12), point(-122.04, 0, 13),
            point(-122.4, 0.2, 14)};
}

PointClustererOptions small() {
    PointClustererOptions o;
    // Clusters exist at zooms 0 and 1; level 2 then holds the input points unclustered.
    o.maxZoom = 1;
    o.radius = 40;
    o.extent = 512;
    return o;
}

// Turns a thrown std::exception into its text so that a test can compare messages. When f returns
// normally there is no message, and a comparison with an expected one fails.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(StaticKDIndex, RangeAndWithinMatchBruteForce) {
    struct P {
        double x, y;
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    // 65 and 66 lie just above the 64 handed to the index, and 0 and 1 cover an index with nothing
    // to divide.
    for (std::size_t n : {0u, 1u, 65u, 66u, 1000u, 5000u}) {
        std::vector<P> points;
        // The ys take only the twenty values 0, 0.05 up to 0.95, so larger sets hold many points
        // that tie on y.
        for (std::size_t i = 0; i < n; ++i)
            points.push_back({u(rng), std::floor(u(rng) * 20) / 20});  // repeated ys
        StaticKDIndex index(points, 64);
        EXPECT_EQ(index.size(), n);
        for (int q = 0; q < 20; ++q) {
            // The box may reach past 1, where no points lie, so queries that hang over the edge of
            // the data are covered too.
            const double x0 = u(rng), y0 = u(rng), x1 = x0 + 0.2, y1 = y0 + 0.1, r = 0.1;
            std::set<std::uint32_t> got, want;
            // A set would hide an index reported twice; checking the result of insert makes a
            // repeated visit fail.
            index.range(x0, y0, x1, y1, [&](std::uint32_t i) { EXPECT_TRUE(got.insert(i).second); });
            for (std::uint32_t i = 0; i < n; ++i)
                if (points[i].x >= x0 && points[i].x <= x1 && points[i].y >= y0 && points[i].y <= y1)
                    want.insert(i);
            EXPECT_EQ(got, want) << n;
            got.clear();
            want.clear();
            // The circle includes its rim: a point at exactly distance r counts, as the <= in the
            // loop below demands.
            index.within(x0, y0, r, [&](std::uint32_t i) { EXPECT_TRUE(got.insert(i).second); });
            for (std::uint32_t i = 0; i < n; ++i)
                if (std::pow(points[i].x - x0, 2) + std::pow(points[i].y - y0, 2) <= r * r)
                    want.insert(i);
            EXPECT_EQ(got, want) << n;
        }
    }
}

TEST(PointClusterer, SourceDefaultsMakeLevelsZeroToEighteen) {
    const auto o = sourceDefaults();
    EXPECT_EQ(o.radius, 800);
    // Two points 0.00002 degrees apart cluster from zoom 17 down.
    PointClusterer clusterer({point(10, 10, "a", {{"n", 1}}), point(10.00002, 10, "b")}, o);
    for (int z = 0; z <= 18; ++z)
        EXPECT_NE(clusterer.level(z), nullptr) << z;
    // maxZoom is 17, so the deepest level is 18, one beyond it, and holds the input points.
    EXPECT_EQ(clusterer.level(19), nullptr);
    EXPECT_EQ(clusterer.level(18)->points.size(), 2u);

    const ClusterLevel& z17 = *clusterer.level(17);
    ASSERT_EQ(z17.points.size(), 1u);
    // Position 0 in level 18 gives 0 * 32 + 18 = 18. Both input points carry this value as
    // parentId, which links a cluster to its members.
    EXPECT_EQ(z17.points[0].id, 0u * 32 + 18);
    EXPECT_EQ(z17.points[0].pointTotal, 2u);
    EXPECT_EQ(clusterer.level(18)->points[0].parentId, 18u);
    EXPECT_EQ(clusterer.level(18)->points[1].parentId, 18u);

    // Zoom 20 reads the level of zoom 18: the two input points as they are.
    const double n = 1 << 20;
    const auto p = projectTilerPoint(10, 10);
    // The projection gives fractions of the world, so multiplying by the number of tiles per side
    // and cutting off the fraction gives the tile address.
    const auto tile = clusterer.getTile(20, std::uint32_t(p.x * n), std::uint32_t(p.y * n));
    ASSERT_EQ(tile.size(), 2u);
    EXPECT_EQ(tile[0].id, FeatureIdentifier("a"));
    EXPECT_EQ(tile[0].properties, (PropertyMap{{"n", 1}}));
    // 0.00002 degrees is about 477 units in a zoom 20 tile of 8192, so the two points must land on
    // distinct coordinates.
    EXPECT_NE(tile[0].geometry.get<TilePoint>(), tile[1].geometry.get<TilePoint>());

    const auto clustered = clusterer.getTile(17, std::uint32_t(p.x * (1 << 17)), std::uint32_t(p.y * (1 << 17)));
    ASSERT_EQ(clustered.size(), 1u);
    EXPECT_EQ(clustered[0].id, FeatureIdentifier(std::uint64_t(18)));
    EXPECT_EQ(clustered[0].properties.at("cluster"), FeatureValue(true));
    EXPECT_EQ(clustered[0].properties.at("cluster_id"), FeatureValue(std::uint64_t(18)));
    EXPECT_EQ(clustered[0].properties.at("point_count"), FeatureValue(std::uint64_t(2)));
    EXPECT_EQ(clustered[0].properties.at("point_count_abbreviated"), FeatureValue("2"));
}

TEST(PointClusterer, AbbreviatedCounts) {
    // Below 1000 the number is kept, below 10000 it gets one decimal, and from there on whole
    // thousands. The form is chosen before rounding, hence 9999 gives "10.0k" and not "10k". Ties
    // differ between the forms: 1250 goes down to "1.2k" while 12500 goes up to "13k".
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},       {999, "999"},     {1000, "1.0k"},    {1234, "1.2k"},     {1250, "1.2k"},
        {9949, "9.9k"}, {9999, "10.0k"},  {10000, "10k"},    {12345, "12k"},     {12500, "13k"},
        {99499, "99k"}, {150000, "150k"}, {999999, "1000k"}, {4000000, "4000k"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(abbreviatePointCount(count), text) << count;
}

TEST(PointClusterer, CountsAtEveryZoomSumToTheInput) {
    const auto input = randomPoints(3000, 42);
    PointClusterer clusterer(input, sourceDefaults());
    std::size_t clusteredLevels = 0;
    for (int z = 0; z <= 18; ++z) {
        std::uint64_t sum = 0;
        for (const auto& p : clusterer.level(z)->points)
            sum += p.pointTotal;
        EXPECT_EQ(sum, input.size()) << z;
        // The comparison adds 1 for a level with fewer points than the input, so this counts the
        // zooms where clustering happened. Without it the sums would also hold for a clusterer
        // that merges nothing.
        clusteredLevels += clusterer.level(z)->points.size() < input.size();
    }
    EXPECT_GE(clusteredLevels, 5u);
    EXPECT_LT(clusterer.level(0)->points.size(), 100u);

    // The tiles of a zoom, each point counted in the one tile that holds it.
    for (int z : {0, 2, 3}) {
        std::uint64_t sum = 0;
        const std::uint32_t n = 1u << z;
        for (std::uint32_t x = 0; x < n; ++x) {
            for (std::uint32_t y = 0; y < n; ++y) {
                for (const auto& f : clusterer.getTile(z, x, y)) {
                    const TilePoint p = f.geometry.get<TilePoint>();
                    // Tiles also return points from a margin around them. The half-open range
                    // keeps a point at 8192 out of this tile, since the next one has it at 0, so
                    // shared points are not counted twice.
                    if (p.x >= 0 && p.x < 8192 && p.y >= 0 && p.y < 8192)
                        sum += countOf(f);
                }
            }
        }
        EXPECT_EQ(sum, input.size()) << z;
    }
}

TEST(PointClusterer, EdgeTilesShowWrappedPoints) {
    // Points 1 and 2 are 0.2 degrees apart across the antimeridian, yet they stay separate
    // features, as the lookups by id below require.
    PointClusterer clusterer({point(179.9, 10, 1), point(-179.9, 10, 2), point(90, 10, 3)}, sourceDefaults());
    const auto p = projectTilerPoint(0, 10);
    const std::uint32_t y = std::uint32_t(p.y * 2);
    const auto left = clusterer.getTile(1, 0, y);
    const auto right = clusterer.getTile(1, 1, y);
    auto find = [](const std::vector<TileGeoFeature>& tile, FeatureIdentifier id) -> std::optional<TilePoint> {
        for (const auto& f : tile)
            if (f.id == id)
                return f.geometry.get<TilePoint>();
        return std::nullopt;
    };
    ASSERT_TRUE(find(left, 1));  // from the far right, at x below 0
    EXPECT_LT(find(left, 1)->x, 0);
    // 179.9 degrees is 0.1 degrees west of the seam, about 5 units left of tile 0 at zoom 1, well
    // inside the margin of 800.
    EXPECT_GT(find(left, 1)->x, -800);
    ASSERT_TRUE(find(right, 2));  // from the far left, beyond the right edge
    EXPECT_GT(find(right, 2)->x, 8192);
    EXPECT_TRUE(find(left, 2));
    EXPECT_TRUE(find(right, 1));
    // Longitude 90 is at x 12288 seen from the left tile, far beyond 8192 + 800.
    EXPECT_FALSE(find(left, 3));
    // At zoom 0 all three ranges run: both edge points show once inside and once wrapped.
    const auto world = clusterer.getTile(0, 0, 0);
    EXPECT_EQ(world.size(), 3u + 2u);
}

TEST(PointClusterer, PointsFarOutsideAWideRadiusTileSaturate) {
    // The widest radius a source can give reaches about eight tiles beyond the tile: a point
    // 8.5 tiles east of tile 5/10/16 lies at x 69632, which is far right, not 4096 in the middle.
    PointClustererOptions options = sourceDefaults();
    // 65535 / 8192 is just under 8 tiles of margin, enough to take in the point 7.5 tiles past the
    // tile's right edge.
    options.radius = 65535;
    PointClusterer clusterer({point(28.125, -5, 1)}, options);
    const auto tile = clusterer.getTile(5, 10, 16);
    ASSERT_EQ(tile.size(), 1u);
    const auto p = tile.front().geometry.get<TilePoint>();
    // 69632 does not fit in 16 bits; wrapping would give 69632 - 65536 = 4096, so the coordinate
    // must be held at the largest value instead.
    EXPECT_EQ(p.x, 32767);
    EXPECT_EQ(p.y, std::int16_t(std::round((projectTilerPoint(28.125, -5).y * 32 - 16) * 8192)));
}

TEST(PointClusterer, ChildrenLeavesAndExpansionZoom) {
    PointClusterer clusterer(pairAndTriple(), small());
    ASSERT_EQ(clusterer.level(0)->points.size(), 1u);
    const std::uint32_t top = clusterer.level(0)->points[0].id;
    EXPECT_EQ(top, 1u);  // position 0 of zoom 1

    const auto children = clusterer.getChildren(top);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].properties.at("point_count"), FeatureValue(std::uint64_t(2)));
    EXPECT_EQ(children[1].properties.at("point_count"), FeatureValue(std::uint64_t(3)));
    // The triple starts at position 2 of level 2, which makes its id 2 * 32 + 2 = 66.
    EXPECT_EQ(children[1].id, FeatureIdentifier(std::uint64_t(2 * 32 + 2)));
    // Children come back in degrees, not tile units; the pair's centre is the mean of -144 and
    // -143.64.
    EXPECT_NEAR(children[0].geometry.get<Point<double>>().x, -143.82, 1e-9);
    EXPECT_NEAR(children[0].geometry.get<Point<double>>().y, 0.0, 1e-9);

    // The arguments are limit and then offset. The leaves run 10 to 14 in input order, so skipping
    // three leaves 13 and 14, and an offset of five or a limit of zero gives an empty list.
    const auto leaves = clusterer.getLeaves(top, 10, 3);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].id, FeatureIdentifier(13));
    EXPECT_EQ(leaves[1].id, FeatureIdentifier(14));
    EXPECT_EQ(clusterer.getLeaves(top, 10, 0).size(), 5u);
    EXPECT_EQ(clusterer.getLeaves(top, 2, 1).size(), 2u);
    EXPECT_EQ(clusterer.getLeaves(top, 0, 0).size(), 0u);
    EXPECT_EQ(clusterer.getLeaves(top, 10, 5).size(), 0u);

    // The expansion zoom is the first at which the cluster falls apart: 1 for the whole group, 2
    // for the triple with id 66.
    EXPECT_EQ(clusterer.getClusterExpansionZoom(top), 1);
    EXPECT_EQ(clusterer.getClusterExpansionZoom(66), 2);

    // Each id fails in its own way: 0 has zoom part 0, 98 is position 3 of zoom 2, a mere member
    // of cluster 66, and 12345 and 101 name zooms 25 and 5, which have no level here.
    for (std::uint32_t bad : {0u, 98u, 12345u, 3u * 32 + 5}) {
        EXPECT_EQ(errorOf([&] { clusterer.getChildren(bad); }), "No cluster with the specified id.") << bad;
        EXPECT_EQ(errorOf([&] { clusterer.getLeaves(bad); }), "No cluster with the specified id.") << bad;
        EXPECT_EQ(errorOf([&] { clusterer.getClusterExpansionZoom(bad); }), "No cluster with the specified id.");
    }
}

TEST(PointClusterer, MapAndReduceFoldClusterProperties) {
    auto o = small();
    // The map deliberately returns a point_count as well, to show that the clusterer's own count
    // of 5 wins over 99.
    o.map = [](const PropertyMap& p) { return PropertyMap{{"sum", p.at("v")}, {"point_count", 99}}; };
    o.reduce = [](PropertyMap& into, const PropertyMap& other) {
        into["sum"] = into.at("sum").get<std::int64_t>() + other.at("sum").get<std::int64_t>();
    };
    auto input = pairAndTriple();
    // The values are 1 to 5, so the fold over all points must give 15 in whatever order they
    // merge.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i].properties = {{"v", int(i + 1)}};
    PointClusterer clusterer(input, o);
    const auto tile = clusterer.getTile(0, 0, 0);
    ASSERT_EQ(tile.size(), 1u);
    EXPECT_EQ(tile[0].properties.at("sum"), FeatureValue(15));
    EXPECT_EQ(tile[0].properties.at("point_count"), FeatureValue(std::uint64_t(5)));  // not replaced
    // Single points keep the input's own properties.
    const auto z2 = clusterer.getTile(2, 0, 1);
    ASSERT_FALSE(z2.empty());
    EXPECT_EQ(z2[0].properties, input[0].properties);
}

TEST(PointClusterer, NonPointInputIsRefused) {
    // The expected text is the variant's own error for asking a Point of a geometry that holds a
    // line.
    EXPECT_EQ(errorOf([] {
                  PointClusterer c({point(0, 0), {LineString<double>{{0, 0}, {1, 1}}, {}, {}}}, sourceDefaults());
              }),
              "in get<T>()");
}

TEST(PointClusterer, GeneratedIdsAndTooSmallMinimumCounts) {
    auto o = small();
    // Generated ids replace the given "x" and "y" with positions in the input.
    o.generateIds = true;
    o.minPoints = 1;  // treated as 2: a lone point stays a point
    PointClusterer clusterer({point(0, 0, "x"), point(90, 45, "y")}, o);
    const auto tile = clusterer.getTile(0, 0, 0);
    ASSERT_EQ(tile.size(), 2u);
    EXPECT_EQ(tile[0].id, FeatureIdentifier(std::uint64_t(0)));
    EXPECT_EQ(tile[1].id, FeatureIdentifier(std::uint64_t(1)));
    EXPECT_EQ(tile[0].properties.count("cluster"), 0u);
}
