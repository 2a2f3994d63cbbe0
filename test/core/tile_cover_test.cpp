/*
 * Tests which map tiles cover a camera view or a latitude/longitude box, at which zoom, and in
 * what order. View tests build their state through camera and pass it to coveringTiles; box tests
 * call coveringTilesForBounds and tileCountForBounds. Covers are turned into sets of keys to
 * compare them regardless of order, so duplicates and the nearest-first order are checked
 * separately on the returned vector. Expected tiles are worked out in tile coordinates, where x
 * grows eastward, y grows southward, and a column outside 0 to 2^z - 1 belongs to a neighbouring
 * copy of the world.
 */
#include <vdr/util/tile_cover.hpp>

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <tuple>

using namespace vdr;

namespace {

constexpr double pi = std::numbers::pi;

using TileKey = std::tuple<int, int, std::uint32_t, std::uint32_t>;  // wrap, z, x, y

// Leaves out overscaledZ, so covers requested with different overscaled zooms compare equal when
// they name the same ground.
TileKey key(const OverscaledTileID& id) {
    return {id.wrap, id.canonical.z, id.canonical.x, id.canonical.y};
}
TileKey key(const WorldTileID& id) {
    return {id.wrap, id.canonical.z, id.canonical.x, id.canonical.y};
}

std::string describe(const OverscaledTileID& id) {
    return std::to_string(id.canonical.z) + "/" + std::to_string(id.canonical.x) + "/" +
           std::to_string(id.canonical.y) + " wrap " + std::to_string(id.wrap);
}

// Angles come in as degrees and are passed on as radians, the bearing with its sign reversed.
util::TileCoverParameters camera(Size size, GeoPoint centre, double zoom, double pitchDegrees = 0,
                                 double bearingDegrees = 0, ViewportMode mode = ViewportMode::Default) {
    util::TileCoverParameters p{TransformState(ConstrainMode::None, mode)};
    p.transformState.setSize(size);
    p.transformState.setCenterZoom(centre, zoom);
    p.transformState.setPitch(pitchDegrees * pi / 180);
    p.transformState.setBearing(-bearingDegrees * pi / 180);
    return p;
}

GeoPoint unproject(double x, double y, int z) {
    const double n = std::pow(2.0, z);
    const double lng = x / n * 360 - 180;
    const double lat = std::atan(std::sinh(pi * (1 - 2 * y / n))) * 180 / pi;
    return GeoPoint(lat, lng);
}

}  // namespace

// The expected values follow zoom + log2(512 / tileSize), rounded down for vector and GeoJSON
// sources and to the nearest integer for raster, video and DEM ones. Zoom 4.6 with 256 pixel tiles
// gives 5.6, hence 5 or 6; zoom 0.2 with 1024 pixel tiles gives -0.8, hence -1.
TEST(TileCover, CoverZoom) {
    struct Case {
        double zoom;
        style::SourceType type;
        std::uint16_t tileSize;
        std::int32_t expected;
    } cases[] = {
        {4.6, style::SourceType::Vector, 256, 5},
        {4.6, style::SourceType::Raster, 256, 6},
        {4.6, style::SourceType::Video, 256, 6},
        {4.6, style::SourceType::GeoJSON, 256, 5},
        {4.6, style::SourceType::Vector, 512, 4},
        {4.6, style::SourceType::Raster, 512, 5},
        {4.5, style::SourceType::Raster, 512, 5},    // halves round away from zero
        {0.2, style::SourceType::Vector, 1024, -1},  // below zoom 0 for large tiles
        {-0.5, style::SourceType::Raster, 512, -1},
        {3, style::SourceType::RasterDEM, 128, 5},
        // Zooms no tile range holds saturate instead of overflowing the cast.
        {1e10, style::SourceType::Vector, 512, std::numeric_limits<std::int32_t>::max()},
        {-1e10, style::SourceType::Raster, 512, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), style::SourceType::Vector, 512, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::coverZoom(c.zoom, c.type, c.tileSize), c.expected)
            << c.zoom << " type " << int(c.type) << " size " << c.tileSize;
    }
}

// Without pitch or bearing the view is a rectangle; the cover is the tiles it overlaps.
TEST(TileCover, FlatViewMatchesItsRectangle) {
    struct Case {
        double tileX, tileY;  // the centre in tile units of zoom z
        std::uint8_t z;
        double zoom;
        Size size;
    } cases[] = {
        {2.3, 3.6, 3, 3, {600, 400}},   {2.5, 2.5, 3, 3, {100, 100}},     {100.27, 200.61, 9, 9.4, {1280, 720}},
        {7.9, 0.3, 4, 4.7, {900, 500}}, {8.11, 8.42, 4, 4, {1920, 1080}},
    };
    for (const auto& c : cases) {
        const auto params = camera(c.size, unproject(c.tileX, c.tileY, c.z), c.zoom);
        const auto tiles = util::coveringTiles(params, c.z, std::uint8_t(c.z + 2));
        ASSERT_FALSE(tiles.empty());

        // The tile under the centre comes first.
        EXPECT_EQ(tiles.front().canonical.x, std::uint32_t(c.tileX));
        EXPECT_EQ(tiles.front().canonical.y, std::uint32_t(c.tileY));

        // Tiles of zoom z per screen pixel: the world is 512 * 2^zoom pixels wide and 2^z tiles
        // across. In the first case k is 1/512, so 600 by 400 pixels reach 0.586 and 0.391 tiles
        // from the centre (2.3, 3.6), which makes columns 1 and 2 of row 3.
        const double k = std::pow(2.0, c.z - c.zoom) / 512;
        const double hw = c.size.width / 2.0 * k, hh = c.size.height / 2.0 * k;
        std::set<TileKey> expected;
        const double n = std::pow(2.0, c.z);
        for (int x = int(std::floor(c.tileX - hw)); x < int(std::ceil(c.tileX + hw)); ++x) {
            for (int y = int(std::floor(c.tileY - hh)); y < int(std::ceil(c.tileY + hh)); ++y) {
                // Rows end at the poles while columns carry on into the next world. The case
                // centred on y 0.3 needs this: its view reaches up to about y -0.0006, so the loop
                // starts at row -1.
                if (y < 0 || y >= n)
                    continue;
                // The floor keeps columns west of the world right: x = -1 at zoom 3 becomes wrap
                // -1, column 7, where truncation would give wrap 0.
                const int wrap = int(std::floor(x / n));
                expected.insert({wrap, c.z, std::uint32_t(x - wrap * n), std::uint32_t(y)});
            }
        }
        std::set<TileKey> actual;
        for (const auto& t : tiles) {
            actual.insert(key(t));
            EXPECT_EQ(t.canonical.z, c.z);
            EXPECT_EQ(t.overscaledZ, c.z + 2);
        }
        // The set merges equal keys, so a smaller set means that a tile was returned twice.
        EXPECT_EQ(actual.size(), tiles.size()) << "duplicates";
        EXPECT_EQ(actual, expected) << c.tileX << "," << c.tileY << " z" << int(c.z);

        // Nearest first.
        auto dist = [&](const OverscaledTileID& t) {
            // Adding wrap * n puts all world copies on one axis, and 0.5 measures to the middle of
            // the tile.
            const double dx = t.canonical.x + t.wrap * n + 0.5 - c.tileX, dy = t.canonical.y + 0.5 - c.tileY;
            return dx * dx + dy * dy;
        };
        for (std::size_t i = 1; i < tiles.size(); ++i)
            EXPECT_LE(dist(tiles[i - 1]), dist(tiles[i]) + 1e-9);

        // A flipped viewport sees the same ground.
        const auto flipped = util::coveringTiles(
            camera(c.size, unproject(c.tileX, c.tileY, c.z), c.zoom, 0, 0, ViewportMode::FlippedY), c.z);
        // This cover was requested without an overscaled zoom; the comparison still works because
        // the keys do not carry it.
        std::set<TileKey> flippedSet;
        for (const auto& t : flipped)
            flippedSet.insert(key(t));
        EXPECT_EQ(flippedSet, expected);
    }
}

TEST(TileCover, OverscaledZoomDefaultsToTheTargetZoom) {
    // The view zoom of 2.5 lies above the target, which shows that the default is taken from the
    // target zoom and not from the view.
    const auto params = camera({512, 512}, GeoPoint(0, 0), 2.5);
    for (const auto& t : util::coveringTiles(params, 2))
        EXPECT_EQ(t.overscaledZ, 2);
    // An overscaled zoom below the target zoom is raised to it.
    for (const auto& t : util::coveringTiles(params, 2, std::uint8_t(1)))
        EXPECT_EQ(t.overscaledZ, 2);
}

namespace {

// True when two tiles of any zooms share area (one contains the other).
bool overlap(const OverscaledTileID& a, const OverscaledTileID& b) {
    if (a.wrap != b.wrap)
        return false;
    const auto& lo = a.canonical.z <= b.canonical.z ? a.canonical : b.canonical;
    const auto& hi = a.canonical.z <= b.canonical.z ? b.canonical : a.canonical;
    // Dropping the d lowest bits of a tile's x and y gives its ancestor d zooms up: column 13 at
    // zoom 5 lies in column 3 at zoom 3. With equal zooms d is 0 and only the same tile matches.
    const int d = hi.z - lo.z;
    return (hi.x >> d) == lo.x && (hi.y >> d) == lo.y;
}

}  // namespace

TEST(TileCover, PitchedViewUsesCoarserTilesFarAway) {
    const auto params = camera({1024, 768}, GeoPoint(40, -74), 12, 70);
    const auto tiles = util::coveringTiles(params, 12, std::uint8_t(14));
    ASSERT_FALSE(tiles.empty());
    const Point<double> c = projectToTile(GeoPoint(40, -74), 12);
    // Truncating the fractional position gives the tile under the centre, here column 1206 and row
    // 1550, which must stay at the target zoom and come first.
    EXPECT_EQ(tiles.front().canonical, (CanonicalTileID{12, std::uint32_t(c.x), std::uint32_t(c.y)}));

    std::set<int> zooms;
    for (const auto& t : tiles) {
        zooms.insert(t.canonical.z);
        if (t.canonical.z == 12) {
            EXPECT_EQ(t.overscaledZ, 14);
        } else {
            EXPECT_LT(t.canonical.z, 12);
            EXPECT_EQ(t.overscaledZ, t.canonical.z);  // coarse tiles are not overscaled
        }
    }
    EXPECT_GT(zooms.size(), 1u);
    // Coarse and fine tiles never cover the same ground twice.
    for (std::size_t i = 0; i < tiles.size(); ++i)
        for (std::size_t j = i + 1; j < tiles.size(); ++j)
            EXPECT_FALSE(overlap(tiles[i], tiles[j])) << describe(tiles[i]) << " " << describe(tiles[j]);

    // Raising the threshold above the pitch keeps every tile at the target zoom, and the
    // fine cover contains every coarse tile's ground.
    auto fine = params;
    // In radians, like the pitch in the state; 75 degrees lies above the camera's 70.
    fine.tileLodPitchThreshold = 75 * pi / 180;
    const auto fineTiles = util::coveringTiles(fine, 12);
    EXPECT_GT(fineTiles.size(), tiles.size());
    for (const auto& t : fineTiles)
        EXPECT_EQ(t.canonical.z, 12);
    for (const auto& coarse : tiles) {
        // One fine tile within each coarse tile is enough here, as a coarse tile may extend past
        // the edge of the view.
        EXPECT_TRUE(std::any_of(fineTiles.begin(), fineTiles.end(), [&](const OverscaledTileID& f) {
            return overlap(f, coarse);
        })) << describe(coarse);
    }

    // A larger radius keeps more tiles at the target zoom.
    auto wide = params;
    wide.tileLodMinRadius = 8;
    const auto wideTiles = util::coveringTiles(wide, 12);
    // Counts target-zoom tiles alone, because the total also includes the coarse ones.
    const auto countFine = [](const std::vector<OverscaledTileID>& ts) {
        return std::count_if(ts.begin(), ts.end(), [](const OverscaledTileID& t) { return t.canonical.z == 12; });
    };
    EXPECT_GT(countFine(wideTiles), countFine(tiles));
}

TEST(TileCover, WorldCopiesAcrossTheAntimeridian) {
    // At zoom 2 the view is two tiles wide and centred on x 3.999, so it spans about 2.999 to
    // 4.999. Column 4 does not exist in a world of four columns and becomes column 0 of wrap 1.
    const auto tiles = util::coveringTiles(camera({1024, 512}, GeoPoint(0, 179.9), 2), 2);
    std::set<int> wraps;
    for (const auto& t : tiles)
        wraps.insert(t.wrap);
    EXPECT_EQ(wraps, (std::set<int>{0, 1}));
    // The western half of tile column 0 of wrap 1 follows column 3 of wrap 0.
    EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(),
                            [](const OverscaledTileID& t) { return t.wrap == 1 && t.canonical.x == 0; }));

    // The mirrored case is centred on x 0.001, so column -1 becomes column 3 of wrap -1.
    const auto west = util::coveringTiles(camera({1024, 512}, GeoPoint(0, -179.9), 2), 2);
    wraps.clear();
    for (const auto& t : west)
        wraps.insert(t.wrap);
    EXPECT_EQ(wraps, (std::set<int>{-1, 0}));

    // A view sixteen worlds wide still stops at three copies on each side.
    const auto many = util::coveringTiles(camera({8192, 256}, GeoPoint(0, 0), 0), 0);
    wraps.clear();
    for (const auto& t : many)
        wraps.insert(t.wrap);
    EXPECT_EQ(wraps, (std::set<int>{-3, -2, -1, 0, 1, 2, 3}));
    // At zoom 0 each world copy is a single tile, so seven copies make seven tiles.
    EXPECT_EQ(many.size(), 7u);
    EXPECT_EQ(many.front().wrap, 0);
}

TEST(TileCover, EmptyViewportCoversNothing) {
    // Built without camera, as no size is to be set on this state.
    util::TileCoverParameters p{TransformState(ConstrainMode::None)};
    EXPECT_TRUE(util::coveringTiles(p, 3).empty());
}

TEST(TileCover, BoundsEdgeCases) {
    // In the first case west > east yields no tiles, whereas tileCountForBounds reads such a box
    // as wrapping around and counts its columns.
    struct Case {
        double south, west, north, east;
        std::uint8_t z;
        std::size_t count;
    } cases[] = {
        {0, 10, 10, 5, 3, 0},                                                         // west > east
        {10, 0, 5, 10, 3, 0},                                                         // north < south
        {86, 0, 89, 10, 3, 0},                                                        // beyond the Mercator limit
        {-89, 0, -86, 10, 3, 0},                                                      // and below it
        {-90, -180, 90, 180, 1, 4},                                                   // the whole world at zoom 1
        {-90, -180, 90, 180, 2, 16}, {-90, -180, 90, 180, 0, 1}, {1, 1, 2, 2, 5, 1},  // inside one tile
    };
    for (const auto& c : cases) {
        const GeoBounds b(GeoPoint(c.south, c.west), GeoPoint(c.north, c.east));
        EXPECT_EQ(coveringTilesForBounds(b, c.z).size(), c.count)
            << c.south << "," << c.west << " " << c.north << "," << c.east << " z" << int(c.z);
    }
    // Rows stay in range for a box to the poles.
    for (const auto& t : coveringTilesForBounds(GeoBounds(GeoPoint(-90, -10), GeoPoint(90, 10)), 3)) {
        EXPECT_LT(t.canonical.y, 8u);
    }
}

TEST(TileCover, BoundsAcrossLongitude180UseTheNextWorld) {
    // Longitudes 170 to 190 are x 3.89 to 4.11 at zoom 2, so columns 3 and 4, the latter being
    // column 0 of wrap 1. Both latitudes fall in row 1.
    const auto tiles = coveringTilesForBounds(GeoBounds(GeoPoint(1, 170), GeoPoint(10, 190)), 2);
    const std::set<TileKey> expected{{0, 2, 3, 1}, {1, 2, 0, 1}};
    std::set<TileKey> actual;
    for (const auto& t : tiles)
        actual.insert(key(t));
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(tiles.size(), 2u);

    // Here x runs from -0.11 to 0.11, so column -1 turns into column 3 of wrap -1.
    const auto westward = coveringTilesForBounds(GeoBounds(GeoPoint(1, -190), GeoPoint(10, -170)), 2);
    actual.clear();
    for (const auto& t : westward)
        actual.insert(key(t));
    EXPECT_EQ(actual, (std::set<TileKey>{{-1, 2, 3, 1}, {0, 2, 0, 1}}));
}

// Random boxes against the tiles they overlap with area; the count agrees with the cover.
TEST(TileCover, BoundsMatchBruteForce) {
    // The fixed seed repeats the same sequence of boxes, so a failing one can be run again.
    std::mt19937 rng(1127);
    // These ranges and the caps below keep each box between longitudes -180 and 180 and inside the
    // Mercator limit of about 85.05 degrees. The expected set can therefore use wrap 0 throughout
    // and needs no clamping of rows.
    std::uniform_real_distribution<double> lon(-180, 170), lat(-84, 80), extent(0.01, 30);
    for (int i = 0; i < 200; ++i) {
        const double w = lon(rng), s = lat(rng);
        const double e = std::min(w + extent(rng), 180.0), n = std::min(s + extent(rng), 85.0);
        const std::uint8_t z = std::uint8_t(1 + i % 7);
        const GeoBounds b(GeoPoint(s, w), GeoPoint(n, e));
        const auto tiles = coveringTilesForBounds(b, z);

        // Because y grows southward, the northeast corner has the smallest row and the southwest
        // corner the largest, so the row loop starts at ne.y.
        const Point<double> sw = projectToTile(b.southwest(), z), ne = projectToTile(b.northeast(), z);
        std::set<TileKey> expected;
        for (int x = int(std::floor(sw.x)); x < int(std::ceil(ne.x)); ++x)
            for (int y = int(std::floor(ne.y)); y < int(std::ceil(sw.y)); ++y)
                expected.insert({0, z, x, y});
        std::set<TileKey> actual;
        for (const auto& t : tiles)
            actual.insert(key(t));
        EXPECT_EQ(actual.size(), tiles.size()) << "duplicates";
        ASSERT_EQ(actual, expected) << s << "," << w << " " << n << "," << e << " z" << int(z);
        EXPECT_EQ(tileCountForBounds(b, z), tiles.size());

        // Nearest the box's centre first.
        const Point<double> c = projectToTile(GeoPoint((s + n) / 2, (w + e) / 2), z);
        // The centre is the mean of the degrees, projected afterwards; since Mercator stretches
        // latitude, it differs from the middle of the projected box. No wrap term is needed, as
        // the boxes stay in world 0.
        auto dist = [&](const WorldTileID& t) {
            const double dx = t.canonical.x + 0.5 - c.x, dy = t.canonical.y + 0.5 - c.y;
            return dx * dx + dy * dy;
        };
        for (std::size_t j = 1; j < tiles.size(); ++j)
            EXPECT_LE(dist(tiles[j - 1]), dist(tiles[j]));
    }
}

TEST(TileCover, TileCountForBounds) {
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-50, -100), GeoPoint(50, 100)), 0), 1u);
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 1), 4u);
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 3), 64u);
    // A box given west > east wraps around: columns 7, 0 at zoom 3 (170 .. -170).
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(1, 170), GeoPoint(2, -170)), 3), 2u);
    // Past the antimeridian a column is reached from both sides and counts once.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-20, 170), GeoPoint(-10, 190)), 0), 1u);
    // The box spans x 7.78 to 8.22, so columns 7 and 0, both in row 4.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-20, 170), GeoPoint(-10, 190)), 3), 2u);
    // These 500 degrees are more than one world, so the columns stop at the 4 that exist; times
    // rows 1 and 2 on either side of the equator, that makes 8.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-1, -200), GeoPoint(1, 300)), 2), 8u);
    // A point on column and row borders touches one tile.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(0, 0), GeoPoint(0, 0)), 1), 1u);
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(0, 90), GeoPoint(0, 90)), 4), 1u);
    // Counts past 64 bits saturate.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 40),
              std::numeric_limits<std::uint64_t>::max());
    // 2^31 columns times 2^31 rows still fit in 64 bits, while zoom 40 above would need 2^80.
    EXPECT_EQ(tileCountForBounds(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 31), std::uint64_t(1) << 62);
}

TEST(TileCover, ScanTriangleStaysWithinRows) {
    std::set<std::pair<int, int>> cells;
    // The triangle runs from y -2 to 6, past both ends of the four allowed rows. Each call reports
    // columns x0 up to but not including x1, and the signed row would expose one below zero.
    scanTriangle({0.5, -2}, {3.5, 6}, {0.5, 6}, 4, [&](std::int32_t x0, std::int32_t x1, std::int32_t y) {
        for (int x = x0; x < x1; ++x)
            cells.insert({x, y});
    });
    std::set<int> rows;
    for (const auto& c : cells)
        rows.insert(c.second);
    EXPECT_EQ(rows, (std::set<int>{0, 1, 2, 3}));
    // Row 0 spans y 0..1, where the long edge runs from x 1.44 to 1.81.
    EXPECT_TRUE(cells.count({0, 0}));
    EXPECT_TRUE(cells.count({1, 0}));
    // The long edge follows x = 0.5 + 3/8 * (y + 2) and reaches x 2 only at y 2, well below this
    // row.
    EXPECT_FALSE(cells.count({2, 0}));
    // In row 3 the same edge runs from x 2.375 to 2.75, so column 2 is touched.
    EXPECT_TRUE(cells.count({2, 3}));

    // A flat triangle spans no rows.
    int calls = 0;
    scanTriangle({0, 1}, {5, 1}, {9, 1}, 4, [&](std::int32_t, std::int32_t, std::int32_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}
