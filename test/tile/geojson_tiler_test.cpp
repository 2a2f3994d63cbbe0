#include <vdr/geometry/geojson_tiler.hpp>

#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

using namespace vdr;

namespace {

GeoJSONTilerOptions options(std::uint8_t maxZoom = 14, std::uint32_t splitMaxPoints = 100000) {
    return {3.0, 8192, 64, false, maxZoom, 5, splitMaxPoints, false};
}

GeoFeature point(double lon, double lat) {
    return {Point<double>{lon, lat}, {{"p", 1}}, {}};
}

std::string errorOf(GeoJSONTiler& tiler, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    try {
        tiler.getTile(z, x, y);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(GeoJSONTiler, TileKey) {
    EXPECT_EQ(tilerTileKey(0, 0, 0), 0u);
    EXPECT_EQ(tilerTileKey(3, 2, 5), ((8u * 5 + 2) * 32) + 3);
    EXPECT_EQ(tilerTileKey(31, 0x7fffffff, 0x7fffffff), ((std::uint64_t(0x7fffffff) << 31) + 0x7fffffff) * 32 + 31);
}

TEST(GeoJSONTiler, Failures) {
    GeoJSONTiler tiler({point(10, 10)}, options(14));
    const std::pair<std::tuple<int, int, int>, std::string> cases[] = {
        {{15, 0, 0}, "Requested zoom higher than maxZoom: 15"},
        {{200, 0, 0}, "Requested zoom higher than maxZoom: 200"},
        {{1, 0, 2}, "Parent tile not found"},
        {{3, 0, 9}, "Parent tile not found"},
        {{14, 0, 0}, ""},
    };
    for (const auto& [zxy, message] : cases) {
        auto [z, x, y] = zxy;
        EXPECT_EQ(errorOf(tiler, z, x, y), message) << z << "/" << x << "/" << y;
    }
}

// Deeper keys would collide (and shifts past 63 bits are undefined), so a
// larger maxZoom is held at the deepest zoom with unique keys.
TEST(GeoJSONTiler, MaxZoomIsHeldWhereTileKeysStayUnique) {
    GeoJSONTiler tiler({point(10, -60), point(-120, 45)}, options(255));
    EXPECT_EQ(errorOf(tiler, 30, 0, 0), "Requested zoom higher than maxZoom: 30");
    EXPECT_EQ(errorOf(tiler, 255, 0, 0), "Requested zoom higher than maxZoom: 255");

    // Both points at the deepest zoom, one far into the southern half.
    const double n = std::ldexp(1.0, 29);
    auto tileOf = [n](double lon, double lat) {
        const double s = std::sin(lat * M_PI / 180);
        const double x = (lon + 180) / 360;
        const double y = 0.5 - 0.25 * std::log((1 + s) / (1 - s)) / M_PI;
        return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(x * n), std::uint32_t(y * n));
    };
    for (const auto& [lon, lat] : {std::pair{10.0, -60.0}, std::pair{-120.0, 45.0}}) {
        const auto [x, y] = tileOf(lon, lat);
        EXPECT_EQ(tiler.getTile(29, x, y).features.size(), 1u) << lon << "," << lat;
    }
}

TEST(GeoJSONTiler, XWrapsAndYDoesNot) {
    GeoJSONTiler tiler({point(-170, 10), point(170, -10)}, options());
    EXPECT_EQ(&tiler.getTile(0, 5, 0), &tiler.getTile(0, 0, 0));
    EXPECT_EQ(&tiler.getTile(2, 7, 1), &tiler.getTile(2, 3, 1));
    EXPECT_EQ(&tiler.getTile(2, 7, 2), &tiler.getTile(2, 3, 2));
    EXPECT_EQ(tiler.getTile(2, 7, 2).features.size(), 1u);
    EXPECT_EQ(tiler.getTile(2, 3, 1).features.size(), 0u);
    EXPECT_EQ(&tiler.getTile(2, 4, 1), &tiler.getTile(2, 0, 1));
}

TEST(GeoJSONTiler, EmptyInput) {
    GeoJSONTiler tiler({}, options());
    const TilerResult& root = tiler.getTile(0, 0, 0);
    EXPECT_TRUE(root.features.empty());
    EXPECT_NE(&root, &emptyTilerResult());
    EXPECT_EQ(&tiler.getTile(3, 2, 2), &emptyTilerResult());
    EXPECT_EQ(tiler.tileCount(), 1u);
}

TEST(GeoJSONTiler, RepeatedRequestsShareTheResult) {
    GeoJSONTiler tiler({point(10, 10)}, options(14, 0));
    const TilerResult& first = tiler.getTile(9, 270, 241);
    const std::size_t count = tiler.tileCount();
    EXPECT_EQ(&tiler.getTile(9, 270, 241), &first);
    EXPECT_EQ(tiler.tileCount(), count);
    ASSERT_EQ(first.features.size(), 1u);
    EXPECT_EQ(first.features[0].properties.at("p"), FeatureValue(1));
}

TEST(GeoJSONTiler, FirstPassStopsAtSmallTilesAndDrillsDownOnDemand) {
    // Few points: the root keeps its features and nothing below it exists yet.
    GeoJSONTiler small({point(10, 10), point(-60, -20)}, options(14, 100000));
    EXPECT_EQ(small.tileCount(), 1u);
    EXPECT_EQ(small.findTile(0, 0, 0)->sourceFeatures.size(), 2u);

    const TilerResult& deep = small.getTile(14, 8647, 7734);
    ASSERT_EQ(deep.features.size(), 1u);
    const TilePoint p = deep.features[0].geometry.get<TilePoint>();
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 8192);
    // Every tile on the path with its three siblings: 1 + 4 per level.
    EXPECT_EQ(small.tileCount(), 1u + 4u * 14u);
    EXPECT_TRUE(small.findTile(0, 0, 0)->sourceFeatures.empty());
    for (std::uint8_t z = 1; z <= 14; ++z) {
        const std::uint32_t tx = 8647 >> (14 - z);
        const std::uint32_t ty = 7734 >> (14 - z);
        const TilerTile* onPath = small.findTile(z, tx, ty);
        ASSERT_NE(onPath, nullptr) << int(z);
        EXPECT_TRUE(onPath->sourceFeatures.empty()) << int(z);  // split, or at maxZoom
        const TilerTile* sibling = small.findTile(z, tx ^ 1, ty);
        ASSERT_NE(sibling, nullptr);
        // Siblings keep whatever reached them for later requests.
        EXPECT_EQ(sibling->sourceFeatures.size(), sibling->result.features.size()) << int(z);
    }
    // The other point sits in a sibling at zoom 1 and is reached later from there.
    const std::size_t before = small.tileCount();
    const TilerResult& other = small.getTile(3, 2, 4);
    EXPECT_EQ(other.features.size(), 1u);
    EXPECT_EQ(small.tileCount(), before + 8u);
}

TEST(GeoJSONTiler, FirstPassSplitsDownToSplitMaxZoom) {
    GeoJSONTiler tiler({point(10, 10), point(11, 10)}, options(14, 1));
    // Tiles with more than one point split until zoom 5; empty cuts still make tiles.
    EXPECT_NE(tiler.findTile(5, 16, 15), nullptr);
    EXPECT_EQ(tiler.findTile(5, 16, 15)->sourceFeatures.size(), 2u);
    EXPECT_EQ(tiler.findTile(6, 32, 30), nullptr);
    ASSERT_NE(tiler.findTile(1, 0, 0), nullptr);
    EXPECT_TRUE(tiler.findTile(1, 0, 0)->result.features.empty());
    // Below an empty tile nothing more is made.
    EXPECT_EQ(&tiler.getTile(4, 0, 0), &emptyTilerResult());
    EXPECT_EQ(&tiler.getTile(9, 3, 3), &emptyTilerResult());
}

TEST(GeoJSONTiler, MaxZoomTilesAreNotSimplified) {
    LineString<double> wiggle;
    for (int i = 0; i <= 100; ++i) wiggle.push_back({i * 0.01, (i % 2) * 0.05});
    GeoJSONTilerOptions o = options(6);
    o.tolerance = 8;  // tile units
    const std::vector<GeoFeature> input{{wiggle, {}, {}}};
    GeoJSONTiler tiler(input, o);

    // The points ranked above the tolerance at maxZoom, as the tiler projects them.
    const auto projected = projectTilerFeatures(input, 8.0 / 8192 / 64, false);
    std::size_t ranked = 0;
    for (const auto& p : projected[0].geometry.get<TilerLineString>()) ranked += p.importance > 0;
    EXPECT_GT(ranked, 90u);

    const auto& deepest = tiler.getTile(6, 32, 31);
    ASSERT_EQ(deepest.features.size(), 1u);
    EXPECT_EQ(deepest.features[0].geometry.get<LineString<std::int16_t>>().size(), ranked);
    EXPECT_EQ(deepest.writtenPointCount, ranked);
    const auto& root = tiler.getTile(0, 0, 0);
    ASSERT_EQ(root.features.size(), 1u);
    EXPECT_LT(root.features[0].geometry.get<LineString<std::int16_t>>().size(), 10u);
    EXPECT_EQ(root.pointCount, 101u);
}

TEST(GeoJSONTiler, GeneratedIdsAndLineMetricsPassThrough) {
    GeoJSONTilerOptions o = options(4);
    o.generateIds = true;
    o.lineMetrics = true;
    GeoJSONTiler tiler({point(1, 1), {LineString<double>{{-100, 0}, {100, 0}}, {}, "line"}}, o);
    const auto& tile = tiler.getTile(1, 1, 0);
    ASSERT_EQ(tile.features.size(), 2u);
    EXPECT_EQ(tile.features[0].id, FeatureIdentifier(std::uint64_t(0)));
    EXPECT_EQ(tile.features[1].id, FeatureIdentifier(std::uint64_t(1)));
    const double start = tile.features[1].properties.at("ostrel_clip_start").get<double>();
    const double end = tile.features[1].properties.at("ostrel_clip_end").get<double>();
    // The line runs from x 0.2222 to 0.7778; this tile starts at 0.5 less a buffer of 32 units.
    EXPECT_NEAR(start, (0.5 - 32.0 / 8192 - (80.0 / 360)) / (200.0 / 360), 1e-9);
    EXPECT_DOUBLE_EQ(end, 1.0);
}

TEST(GeoJSONTiler, PiecesOfAFeatureShareItsPropertiesAcrossTiles) {
    // A line over many tiles: every piece at every zoom reads the one map.
    GeoFeature line{LineString<double>{{-170, 5}, {170, 6}}, {{"name", std::string("long")}, {"n", 3}}, {}};
    GeoJSONTiler tiler({line}, options(14, 1));
    const PropertyMap* shared = nullptr;
    std::size_t pieces = 0;
    for (const auto& [z, x, y] : {std::tuple{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 1, 15}, {5, 30, 15}, {9, 300, 248}}) {
        for (const auto& feature : tiler.getTile(z, x, y).features) {
            EXPECT_EQ(feature.properties.at("name"), FeatureValue(std::string("long")));
            if (!shared)
                shared = &feature.properties.get();
            EXPECT_EQ(&feature.properties.get(), shared) << z << "/" << x << "/" << y;
            ++pieces;
        }
    }
    EXPECT_GE(pieces, 6u);
}

// Drilling down to a deep tile splits each level's list into quarters: a
// feature wholly inside one quarter moves into it, only features that the
// cuts cross are made anew, so a drill-down allocates little per feature.
TEST(GeoJSONTiler, DrillDownMovesFeaturesWhollyInsideAQuarter) {
    std::vector<GeoFeature> blocks;
    constexpr int side = 40;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double lon = 10.1 + i * 0.0004, lat = 10.1 + j * 0.0004;
            blocks.push_back({Polygon<double>{{{lon, lat},
                                               {lon + 0.0002, lat},
                                               {lon + 0.0002, lat + 0.0002},
                                               {lon, lat + 0.0002},
                                               {lon, lat}}},
                              {{"k", std::int64_t(i)}},
                              {}});
        }
    }
    GeoJSONTiler tiler(std::move(blocks), options(16));
    // The tile at zoom 16 over the block grid's middle.
    const double n = std::ldexp(1.0, 16);
    const auto x = std::uint32_t((10.1 + side * 0.0002 + 180) / 360 * n);
    const double latRad = (10.1 + side * 0.0002) * std::numbers::pi / 180;
    const auto y = std::uint32_t((1 - std::asinh(std::tan(latRad)) / std::numbers::pi) / 2 * n);
    const std::uint64_t before = vdr::test::threadAllocations();
    const TilerResult& tile = tiler.getTile(16, x, y);
    const double perFeature = double(vdr::test::threadAllocations() - before) / (side * side);
    EXPECT_FALSE(tile.features.empty());
    EXPECT_LE(perFeature, 35.0);
}

// A source of features without geometry only: the root's features, wrapped copies and all, are in every
// tile a drill-down reaches, on either side of either cut.
TEST(GeoJSONTiler, FeaturesWithoutGeometryAloneReachEveryQuarter) {
    GeoJSONTiler tiler({{EmptyGeometry{}, {{"e", 1}}, {}}}, options());
    const std::size_t atRoot = tiler.getTile(0, 0, 0).features.size();
    ASSERT_GE(atRoot, 1u);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
        const TilerResult& tile = tiler.getTile(1, x, y);
        ASSERT_EQ(tile.features.size(), atRoot) << x << "," << y;
        for (const auto& feature : tile.features)
            EXPECT_TRUE(feature.geometry.is<EmptyGeometry>());
    }
}
