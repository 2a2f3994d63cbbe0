#include <vdr/util/covering_tile_walker.hpp>
#include <vdr/util/tile_cover.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace vdr;

namespace {

using Tile = std::tuple<int, std::uint32_t, std::uint32_t>;  // wrap, x, y

std::vector<Tile> walk(CoveringTileWalker walker) {
    std::vector<Tile> tiles;
    while (auto t = walker.next()) {
        tiles.emplace_back(t->wrap, t->canonical.x, t->canonical.y);
        if (tiles.size() > 1000000)
            break;
    }
    EXPECT_FALSE(walker.hasNext());
    EXPECT_FALSE(walker.next());
    return tiles;
}

std::vector<Tile> walk(const GeoGeometry& g, int z) {
    return walk(CoveringTileWalker(g, z));
}

LinearRing<double> ring(std::initializer_list<Point<double>> points) {
    return LinearRing<double>(points);
}

}  // namespace

TEST(CoveringTileWalker, PointsAndLines) {
    struct Case {
        std::string name;
        GeoGeometry geometry;
        int z;
        std::vector<Tile> expected;
    } cases[] = {
        {"point", Point<double>(10, 10), 1, {{0, 1, 0}}},
        // On the column border between tiles 0 and 1: the tile east of it.
        {"point on a border", Point<double>(0, 10), 1, {{0, 1, 0}}},
        {"points on and off a border", MultiPoint<double>{{0, 10}, {10, -10}}, 1, {{0, 1, 0}, {0, 1, 1}}},
        {"vertical line on a border", LineString<double>{{0, 10}, {0, -10}}, 1, {{0, 1, 0}, {0, 1, 1}}},
        {"line along the equator", LineString<double>{{-10, 0}, {10, 0}}, 1, {{0, 0, 1}, {0, 1, 1}}},
        {"diagonal line",
         LineString<double>{{-170, 80}, {170, -80}},
         2,
         {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 2, 2}, {0, 3, 2}, {0, 3, 3}}},
        {"two lines",
         MultiLineString<double>{{{-170, 80}, {-100, 80}}, {{100, -80}, {170, -80}}},
         2,
         {{0, 0, 0}, {0, 3, 3}}},
        {"points in distant rows", MultiPoint<double>{{-170, 80}, {170, -80}}, 3, {{0, 0, 0}, {0, 7, 7}}},
        {"line across 180", LineString<double>{{170, 1}, {190, 1}}, 2, {{0, 3, 1}, {1, 0, 1}}},
        {"empty", EmptyGeometry{}, 3, {}},
        {"collection", MultiGeometry<double>{GeoGeometry(Point<double>(10, 10))}, 3, {}},
        {"one-point line", LineString<double>{{10, 10}}, 3, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk(c.geometry, c.z), c.expected) << c.name;
        EXPECT_EQ(tileCountForGeometry(c.geometry, c.z), c.expected.size()) << c.name;
    }
}

TEST(CoveringTileWalker, Boxes) {
    // The whole world at zoom 2: 16 tiles, row by row, west to east.
    std::vector<Tile> world;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            world.emplace_back(0, x, y);
    EXPECT_EQ(walk(CoveringTileWalker(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 2)), world);

    // East of 180 the columns continue in the next world.
    EXPECT_EQ(walk(CoveringTileWalker(GeoBounds(GeoPoint(1, 100), GeoPoint(2, 190)), 2)),
              (std::vector<Tile>{{0, 3, 1}, {1, 0, 1}}));
    // A box given with its corners swapped is walked as the same box.
    EXPECT_EQ(walk(CoveringTileWalker(GeoBounds(GeoPoint(2, 190), GeoPoint(1, 100)), 2)),
              (std::vector<Tile>{{0, 3, 1}, {1, 0, 1}}));

    // West of -180, far enough that the columns are negative: only the tiles under the box.
    const auto west = walk(CoveringTileWalker(GeoBounds(GeoPoint(0.1, -190), GeoPoint(0.2, -185)), 10));
    const std::uint32_t x0 = std::uint32_t(std::floor(1024 * (350.0 / 360))),
                        x1 = std::uint32_t(std::floor(1024 * (355.0 / 360)));
    ASSERT_FALSE(west.empty());
    EXPECT_EQ(west.size(), x1 - x0 + 1);
    for (const auto& t : west)
        EXPECT_EQ(std::get<0>(t), -1);
    EXPECT_EQ(std::get<1>(west.front()), x0);
    EXPECT_EQ(std::get<1>(west.back()), x1);
}

TEST(CoveringTileWalker, TileCoordinatesWithoutProjection) {
    const GeoGeometry square = Polygon<double>{ring({{1.5, 1.5}, {3.5, 1.5}, {3.5, 2.5}, {1.5, 2.5}, {1.5, 1.5}})};
    EXPECT_EQ(walk(CoveringTileWalker(square, 3, false)),
              (std::vector<Tile>{{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 1, 2}, {0, 2, 2}, {0, 3, 2}}));
    // Rows at or beyond the end of the world end the walk.
    const GeoGeometry below = LineString<double>{{1, 7.5}, {1, 20}};
    EXPECT_EQ(walk(CoveringTileWalker(below, 3, false)), (std::vector<Tile>{{0, 1, 7}}));
}

TEST(CoveringTileWalker, InvalidDegreesThrow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(CoveringTileWalker(Point<double>(0, nan), 3), std::domain_error);
    EXPECT_THROW(CoveringTileWalker(LineString<double>{{0, 0}, {0, 91}}, 3), std::domain_error);
    EXPECT_THROW(CoveringTileWalker(Point<double>(std::numeric_limits<double>::infinity(), 0), 3), std::domain_error);
    // Without projection the same numbers are tile coordinates and nothing is validated.
    EXPECT_NO_THROW(CoveringTileWalker(LineString<double>{{0, 0}, {0, 91}}, 3, false));
}

namespace {

struct Pt {
    double x, y;
};

// Whether the segment a-b meets the open cell (x, x + 1) x (y, y + 1) (Liang-Barsky clipping).
bool segmentMeetsCell(Pt a, Pt b, double cx, double cy) {
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - cx, cx + 1 - a.x, a.y - cy, cy + 1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] <= 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 >= t1)
            return false;
    }
    return true;
}

bool insideRings(const std::vector<std::vector<Pt>>& rings, Pt p) {
    bool inside = false;
    for (const auto& r : rings)
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
            if ((r[i].y > p.y) != (r[j].y > p.y) &&
                p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
                inside = !inside;
    return inside;
}

// A random star-shaped ring around a centre, in degrees.
LinearRing<double> randomRing(std::mt19937& rng, double cx, double cy, double radius, int vertices) {
    std::uniform_real_distribution<double> r(0.2 * radius, radius);
    std::vector<double> angles(vertices);
    std::uniform_real_distribution<double> a(0, 2 * std::numbers::pi);
    for (auto& v : angles)
        v = a(rng);
    std::sort(angles.begin(), angles.end());
    LinearRing<double> ringOut;
    for (double angle : angles) {
        const double d = r(rng);
        ringOut.push_back({cx + d * std::cos(angle), cy + d * std::sin(angle)});
    }
    ringOut.push_back(ringOut.front());
    return ringOut;
}

}  // namespace

// The walker against a brute-force test of every tile box in the polygon's bounding box.
TEST(CoveringTileWalker, RandomPolygonsMatchBruteForce) {
    std::mt19937 rng(1128);
    std::uniform_real_distribution<double> lon(-170, 100), lat(-60, 60);
    for (int i = 0; i < 150; ++i) {
        const int z = 4 + i % 5;
        const double radius = 2 + 6 * (i % 4);
        const double cx = lon(rng), cy = lat(rng);
        Polygon<double> polygon{randomRing(rng, cx, cy, radius, 5 + i % 20)};
        // Every third polygon gets a hole, well inside the outer ring's smallest radius.
        // Holes wind against the outer ring, as GeoJSON asks.
        if (i % 3 == 0) {
            LinearRing<double> hole = randomRing(rng, cx, cy, 0.15 * radius, 6);
            std::reverse(hole.begin(), hole.end());
            polygon.push_back(hole);
        }
        std::vector<Polygon<double>> parts{polygon};
        // Every fifth case is a multi polygon with a second, disjoint part.
        if (i % 5 == 0)
            parts.push_back(Polygon<double>{randomRing(rng, cx + 2.5 * radius, cy, radius, 7)});
        const GeoGeometry geometry =
            parts.size() == 1 ? GeoGeometry(polygon) : GeoGeometry(MultiPolygon<double>(parts.begin(), parts.end()));

        std::vector<std::vector<Pt>> rings;
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (const auto& part : parts)
            for (const auto& r : part) {
                std::vector<Pt> projected;
                for (const auto& p : r) {
                    const Point<double> t = projectToTile(GeoPoint(p.y, p.x), z);
                    projected.push_back({t.x, t.y});
                    minX = std::min(minX, t.x), maxX = std::max(maxX, t.x);
                    minY = std::min(minY, t.y), maxY = std::max(maxY, t.y);
                }
                rings.push_back(projected);
            }
        std::set<Tile> expected;
        for (int y = int(std::floor(minY)); y <= int(std::floor(maxY)); ++y) {
            for (int x = int(std::floor(minX)); x <= int(std::floor(maxX)); ++x) {
                bool hit = insideRings(rings, {x + 0.5, y + 0.5});
                for (const auto& r : rings)
                    for (std::size_t k = 1; k < r.size() && !hit; ++k)
                        hit = segmentMeetsCell(r[k - 1], r[k], x, y);
                if (hit)
                    expected.insert({0, std::uint32_t(x), std::uint32_t(y)});
            }
        }

        const auto tiles = walk(geometry, z);
        const std::set<Tile> actual(tiles.begin(), tiles.end());
        EXPECT_EQ(actual.size(), tiles.size()) << "duplicates in case " << i;
        std::string diff;
        for (const auto& t : actual)
            if (!expected.count(t))
                diff += " +" + std::to_string(std::get<1>(t)) + "/" + std::to_string(std::get<2>(t));
        for (const auto& t : expected)
            if (!actual.count(t))
                diff += " -" + std::to_string(std::get<1>(t)) + "/" + std::to_string(std::get<2>(t));
        ASSERT_TRUE(diff.empty()) << "case " << i << " z" << z << ":" << diff;
        // Row by row from north to south, west to east within a row.
        for (std::size_t k = 1; k < tiles.size(); ++k) {
            const auto& a = tiles[k - 1];
            const auto& b = tiles[k];
            EXPECT_TRUE(std::get<2>(a) < std::get<2>(b) ||
                        (std::get<2>(a) == std::get<2>(b) && std::get<1>(a) < std::get<1>(b)))
                << "case " << i << " at " << k;
        }
        EXPECT_EQ(tileCountForGeometry(geometry, z), expected.size());
    }
}

// Zooms beyond the addressable ones walk the tiles of the highest: a point
// gives one tile there, with its columns in 32 bits.
TEST(CoveringTileWalker, ZoomsAreClampedToAddressableTiles) {
    for (std::int32_t zoom : {31, 40, 255}) {
        CoveringTileWalker walker(GeoGeometry(Point<double>(179.9, 0.5)), zoom);
        const auto tile = walker.next();
        ASSERT_TRUE(tile) << zoom;
        EXPECT_EQ(tile->canonical.z, util::maximumTileZoom);
        EXPECT_EQ(tile->canonical.x, std::uint32_t(std::floor((179.9 + 180) / 360 * std::ldexp(1.0, 30))));
        EXPECT_FALSE(walker.next());
        CoveringTileWalker box(GeoBounds(GeoPoint(0.1, 0.1), GeoPoint(0.1, 0.1)), zoom);
        ASSERT_TRUE(box.next());
        EXPECT_FALSE(box.next());
    }
}

// Counting goes row by row, so a large area at a high zoom is counted quickly;
// a column reached from two world copies of a row counts once.
TEST(CoveringTileWalker, CountsLargeAreasAndWrappedColumnsOnce) {
    const GeoGeometry world = Polygon<double>{{{-180, -80}, {180, -80}, {180, 80}, {-180, 80}, {-180, -80}}};
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t z22 = tileCountForGeometry(world, 22);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Every column of the rows between the latitudes +-80.
    const auto rowOf = [](double lat) {
        const double y =
            (1 - std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)) / std::numbers::pi) / 2;
        return std::floor(y * double(1 << 22));
    };
    EXPECT_EQ(z22, std::uint64_t(rowOf(-80) - rowOf(80) + 1) << 22);

    const GeoGeometry wrapped = Polygon<double>{{{170, -10}, {190, -10}, {190, 10}, {170, 10}, {170, -10}}};
    for (std::int32_t z : {0, 1, 3}) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> distinct;
        for (const auto& [wrap, x, y] : walk(wrapped, z))
            distinct.insert({x, y});
        EXPECT_EQ(tileCountForGeometry(wrapped, z), distinct.size()) << z;
    }
    EXPECT_EQ(tileCountForGeometry(wrapped, 0), 1u);
}
