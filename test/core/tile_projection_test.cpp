/*
 * Checks the conversions between tile indices, geographic coordinates, world units and 16-bit
 * in-tile points. The first tests trace hand-computed values through each function, including rows
 * outside the world, wrapped world copies and inputs that overflow. The last test reads records
 * from a fixture file and compares the same math with PROJ's results after bringing metres and
 * world units to one scale.
 */
#include <vdr/util/tile_cover.hpp>
#include <vdr/util/tile_projection.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
}

// Row y is the north edge of tile row y, so at zoom 0 row 0 gives the top of the Mercator square
// and row 1, one past the last tile, gives its bottom.
TEST(TileProjection, TileYToLatitude) {
    struct Case {
        std::uint8_t z;
        std::int64_t y;
        double latitude;
    } cases[] = {
        {0, 0, 85.0511287798066},  {0, 1, -85.0511287798066}, {1, 1, 0.0},
        {2, 1, 66.51326044311186}, {1, 2, -85.0511287798066},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(tileYToLatitude(c.z, c.y), c.latitude, 1e-12) << int(c.z) << "/" << c.y;
    }
    // Rows beyond the world keep going north and south.
    EXPECT_GT(tileYToLatitude(1, -1), 85.0511287798066);
}

TEST(TileProjection, TileCornersAndBounds) {
    // The wrap adds whole turns of 360 degrees: the west edge of the zoom 0 tile is -180, and wrap
    // 1 moves it to 180.
    const GeoPoint nw = tileToLatLng(WorldTileID{1, CanonicalTileID{0, 0, 0}});
    EXPECT_DOUBLE_EQ(nw.longitude(), 180);
    EXPECT_NEAR(nw.latitude(), 85.0511287798066, 1e-12);
    // Column 3 of 4 starts at 3 / 4 * 360 - 180 = 90 degrees; wrap -1 takes off 360, leaving -270.
    EXPECT_DOUBLE_EQ(tileToLatLng(WorldTileID{-1, CanonicalTileID{2, 3, 2}}).longitude(), -270);
    EXPECT_DOUBLE_EQ(tileToLatLng(WorldTileID{0, CanonicalTileID{2, 3, 2}}).latitude(), 0);

    // At zoom 1 the world is two by two tiles, so column 1, row 0 is the north-east quarter and
    // its south-west corner is (0, 0).
    const GeoBounds b = tileBounds(CanonicalTileID{1, 1, 0});
    EXPECT_DOUBLE_EQ(b.south(), 0);
    EXPECT_DOUBLE_EQ(b.west(), 0);
    EXPECT_NEAR(b.north(), 85.0511287798066, 1e-12);
    EXPECT_DOUBLE_EQ(b.east(), 180);
}

// Latitude and longitude are clamped separately, so a point outside on one axis keeps its other
// coordinate: (5, 200) becomes (5, 20).
TEST(TileProjection, ClampLatLngToBounds) {
    // Without bounds the point passes unchanged, even outside any usual range.
    const GeoPoint far(10, 1000);
    EXPECT_EQ(clampLatLngToBounds(std::nullopt, far), far);

    const GeoBounds b(GeoPoint(-10, -20), GeoPoint(10, 20));
    struct Case {
        GeoPoint p;
        GeoPoint expected;
    } cases[] = {
        {GeoPoint(0, 0), GeoPoint(0, 0)},          {GeoPoint(50, 0), GeoPoint(10, 0)},
        {GeoPoint(-50, -100), GeoPoint(-10, -20)}, {GeoPoint(5, 200), GeoPoint(5, 20)},
        {GeoPoint(10, -20), GeoPoint(10, -20)},
    };
    for (const auto& c : cases) {
        const GeoPoint r = clampLatLngToBounds(b, c.p);
        EXPECT_EQ(r, c.expected) << c.p.latitude() << "," << c.p.longitude();
    }
}

// A tile spans 8192 units. In tile 4/0/0, x = 0.5 * 16 * 8192 = 65536 saturates to 32767, while y
// = 0.05 * 16 * 8192 = 6553.6 is cut to 6553. NaN must give 0, because converting it straight to
// an integer is undefined.
TEST(TileProjection, ProjectToTilePointSaturates) {
    struct Case {
        WorldTileID id;
        WorldPoint p;
        TilePoint expected;
    } cases[] = {
        {WorldTileID{0, {1, 0, 0}}, {0.5, 0.5}, {8192, 8192}},
        {WorldTileID{0, {1, 1, 1}}, {0.5, 0.5}, {0, 0}},
        {WorldTileID{1, {1, 0, 0}}, {1.25, 0.25}, {4096, 4096}},  // the next world copy
        {WorldTileID{0, {4, 0, 0}}, {0.5, 0.05}, {32767, 6553}},
        {WorldTileID{0, {4, 15, 15}}, {0, 0}, {-32768, -32768}},
        {WorldTileID{0, {0, 0, 0}}, {notANumber, 0.5}, {0, 4096}},
        {WorldTileID{0, {0, 0, 0}}, {-0.00001, 0}, {0, 0}},  // truncation toward zero
    };
    for (const auto& c : cases) {
        const TilePoint r = projectToTilePoint(c.id, c.p);
        EXPECT_EQ(r.x, c.expected.x) << c.p.x << "," << c.p.y;
        EXPECT_EQ(r.y, c.expected.y) << c.p.x << "," << c.p.y;
    }
}

TEST(TileProjection, InsetsCenter) {
    const ScreenPoint c = insetsCenter(ScreenInsets{10, 20, 30, 40}, 200, 100);
    // The centre is that of the area left inside the insets, not of the whole viewport: here (90,
    // 40) instead of (100, 50).
    EXPECT_DOUBLE_EQ(c.x, 20 + (200 - 20 - 40) * 0.5);
    EXPECT_DOUBLE_EQ(c.y, 10 + (100 - 10 - 30) * 0.5);
    EXPECT_EQ(insetsCenter(ScreenInsets{}, 0, 0), (ScreenPoint{0, 0}));
}

// PROJ's EPSG:3857 (tools/make_mercator_fixture.py) against our tile math, in world units.
TEST(TileProjection, AgreesWithProjWebMercator) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/core/mercator_3857.txt");
    ASSERT_TRUE(in) << "missing fixture";
    // The length of the equator in metres maps to one world unit. PROJ's origin is the middle of
    // the world with y growing north, hence the 0.5 offset and the negated y below.
    const double circumference = 2 * std::numbers::pi * 6378137.0;
    int points = 0, rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "P") {
            double lat, lon, x, y;
            s >> lat >> lon >> x >> y;
            const Point<double> t = projectToTile(GeoPoint(lat, lon), 0);
            EXPECT_NEAR(t.x, x / circumference + 0.5, 1e-9) << line;
            EXPECT_NEAR(t.y, 0.5 - y / circumference, 1e-9) << line;
            // The same point through a zoom-10 tile's 16-bit coordinates.
            const Point<double> t10 = projectToTile(GeoPoint(lat, lon), 10);
            // Zoom 10 has 1024 tiles across, so dividing by that returns to zoom 0 units.
            EXPECT_NEAR(t10.x / 1024, t.x, 1e-12);
            ++points;
        } else if (kind == "R") {
            int z;
            std::int64_t row;
            double lat, x, y;
            s >> z >> row >> lat >> x >> y;
            // PROJ puts the latitude on the row edge...
            EXPECT_NEAR((0.5 - y / circumference) * std::pow(2.0, z), double(row), 1e-9 * std::pow(2.0, z)) << line;
            // ...and our row latitude is that latitude.
            EXPECT_NEAR(tileYToLatitude(std::uint8_t(z), row), lat, 1e-9) << line;
            EXPECT_NEAR(projectToTile(GeoPoint(lat, 0), z).y, double(row), 1e-9 * std::pow(2.0, z)) << line;
            ++rows;
        }
    }
    // The counts keep an empty or cut-off fixture from passing with no comparisons made.
    EXPECT_EQ(points, 300);
    EXPECT_GT(rows, 40);
}
