#include <vdr/style/expression/geometry_tests.hpp>

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace vdr::style {
namespace {

using P = TileCoordinate;

TileRing closed(TileRing ring) {
    ring.push_back(ring.front());
    return ring;
}

// A 100 x 100 square with a 20 x 20 hole in its middle, both rings closed.
const TilePolygon squareWithHole = {
    closed({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
    closed({{40, 40}, {60, 40}, {60, 60}, {40, 60}}),
};

TEST(GeometryTests, PointWithinPolygonExcludesTheBoundaryUnlessAsked) {
    struct Case {
        P p;
        bool strict;
        bool boundaryCounts;
    } cases[] = {
        {{10, 10}, true, true},  {{50, 50}, false, false},   // inside the hole toggles twice
        {{0, 50}, false, true},  {{100, 100}, false, true},  // edge and vertex
        {{40, 50}, false, true}, {{-1, 50}, false, false},  {{101, 101}, false, false},
        {{30, 50}, true, true},  {{99, 1}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pointWithinPolygon(c.p, squareWithHole, false), c.strict) << c.p.x << "," << c.p.y;
        EXPECT_EQ(pointWithinPolygon(c.p, squareWithHole, true), c.boundaryCounts) << c.p.x << "," << c.p.y;
    }
}

TEST(GeometryTests, AnUnclosedRingHasNoClosingEdge) {
    const TilePolygon open = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
    // Without the edge (0,100)-(0,0) a point left of the square crosses one edge,
    // and a point where that edge would be is not on the boundary.
    EXPECT_TRUE(pointWithinPolygon(P{-10, 50}, open, false));
    EXPECT_TRUE(pointWithinPolygon(P{0, 50}, open, false));
    EXPECT_FALSE(pointWithinPolygon(P{0, 50}, TilePolygon{closed(open[0])}, false));
    const TilePolygon one = {{{5, 5}}};
    EXPECT_FALSE(pointWithinPolygon(P{5, 5}, one, true));
}

TEST(GeometryTests, SegmentsIntersectOnlyWhenTheyProperlyCross) {
    struct Case {
        P a, b, c, d;
        bool crosses;
    } cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
        {{0, 0}, {10, 10}, {5, 5}, {10, 0}, false},   // an end on the other segment
        {{0, 0}, {10, 0}, {5, 0}, {15, 0}, false},    // collinear overlap
        {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},    // parallel
        {{0, 0}, {10, 10}, {20, 0}, {11, 9}, false},  // would cross only when extended
        {{0, 0}, {0, 0}, {-1, 1}, {1, -1}, false},    // degenerate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segmentsIntersect(c.a, c.b, c.c, c.d), c.crosses);
        EXPECT_EQ(segmentsIntersect(c.c, c.d, c.a, c.b), c.crosses);
        const Point<double> da(c.a.x, c.a.y), db(c.b.x, c.b.y), dc(c.c.x, c.c.y), dd(c.d.x, c.d.y);
        EXPECT_EQ(segmentsIntersect(da, db, dc, dd), c.crosses);
    }
}

TEST(GeometryTests, BoxesContainStrictlyAndStartEmpty) {
    TileBox outer;
    EXPECT_TRUE(outer.isEmpty());
    extendBoundingBox(outer, P{0, 0});
    extendBoundingBox(outer, P{10, 10});
    EXPECT_FALSE(outer.isEmpty());
    TileBox inner;
    extendBoundingBox(inner, P{1, 1});
    extendBoundingBox(inner, P{9, 9});
    EXPECT_TRUE(boxWithinBox(inner, outer));
    extendBoundingBox(inner, P{10, 5});
    EXPECT_FALSE(boxWithinBox(inner, outer));  // touching is not inside
    EXPECT_TRUE(boxWithinBox(TileBox(), outer));
    LonLatBox empty;
    EXPECT_TRUE(std::isinf(empty.minX) && empty.minX > 0 && std::isinf(empty.maxY) && empty.maxY < 0);
}

TEST(GeometryTests, LinesLeavingThroughANotchAreNotWithin) {
    // A U shape: the notch spans x 40..60 from y 50 up.
    const TilePolygon u = {closed({{0, 0}, {100, 0}, {100, 100}, {60, 100}, {60, 50}, {40, 50}, {40, 100}, {0, 100}})};
    EXPECT_TRUE(lineWithinPolygon({{10, 80}, {10, 20}, {90, 20}}, u));
    EXPECT_FALSE(lineWithinPolygon({{10, 80}, {90, 80}}, u));  // both ends inside, crosses the notch
    // Touching an edge at a vertex is decided by the points alone, which lie on the boundary.
    EXPECT_FALSE(lineWithinPolygon({{10, 80}, {40, 60}}, u));
    EXPECT_TRUE(
        lineWithinPolygons({{10, 80}, {90, 80}}, {u, {closed({{-10, -10}, {110, -10}, {110, 110}, {-10, 110}})}}));
    EXPECT_FALSE(pointWithinPolygons(P{50, 80}, {u}));
}

TEST(GeometryTests, HighZoomProductsStayExact) {
    // A wedge across the world at zoom 24: the products reach 2^72.
    const std::int64_t world = std::int64_t(8192) << 24;
    const std::int64_t h = world / 4;
    const TilePolygon wedge = {closed({{0, 0}, {world, h}, {world, 3 * h}})};
    // The lower edge passes (mid, h / 2); probe one unit above and below it.
    const std::int64_t mid = world / 2;
    EXPECT_TRUE(pointWithinPolygon(P{mid, h / 2 + 1}, wedge, false));
    EXPECT_FALSE(pointWithinPolygon(P{mid, h / 2 - 1}, wedge, false));
    EXPECT_TRUE(segmentsIntersect(P{mid, 0}, P{mid + 1, 2 * h}, P{0, 0}, P{world, h}));
    EXPECT_TRUE(pointOnSegment(P{mid, h / 2}, P{0, 0}, P{world, h}));
    EXPECT_FALSE(pointOnSegment(P{mid, h / 2 + 1}, P{0, 0}, P{world, h}));
}

// GEOS as an independent judge of the strict point-in-polygon test.
class Geos {
public:
    Geos() : h_(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(h_); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    using GeomPtr = std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>>;

    GeomPtr own(GEOSGeometry* g) const {
        return GeomPtr(g, [h = h_](GEOSGeometry* p) { GEOSGeom_destroy_r(h, p); });
    }
    GEOSGeometry* ring(const TileRing& points) const {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h_, unsigned(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(h_, seq, i, double(points[i].x), double(points[i].y));
        return GEOSGeom_createLinearRing_r(h_, seq);
    }
    GeomPtr polygon(const TilePolygon& rings) const {
        std::vector<GEOSGeometry*> holes;
        for (std::size_t i = 1; i < rings.size(); ++i)
            holes.push_back(ring(rings[i]));
        return own(GEOSGeom_createPolygon_r(h_, ring(rings[0]), holes.data(), unsigned(holes.size())));
    }
    GeomPtr point(const P& p) const { return own(GEOSGeom_createPointFromXY_r(h_, double(p.x), double(p.y))); }
    bool contains(const GEOSGeometry* a, const GEOSGeometry* b) const { return GEOSContains_r(h_, a, b) == 1; }
    double distance(const GEOSGeometry* a, const GEOSGeometry* b) const {
        double d = 0;
        GEOSDistance_r(h_, a, b, &d);
        return d;
    }
    GeomPtr boundary(const GEOSGeometry* g) const { return own(GEOSBoundary_r(h_, g)); }

private:
    GEOSContextHandle_t h_;
};

// A star-shaped ring around a centre, closed; holes use smaller radii so
// that they never touch the outer ring.
TileRing starRing(std::mt19937_64& rng, P centre, double rMin, double rMax, int vertices) {
    std::uniform_real_distribution<double> radius(rMin, rMax);
    TileRing ring;
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2 * M_PI * i / vertices;
        const double r = radius(rng);
        ring.push_back({centre.x + std::int64_t(std::llround(r * std::cos(angle))),
                        centre.y + std::int64_t(std::llround(r * std::sin(angle)))});
    }
    return closed(ring);
}

void compareWithGeos(int zoomFrom, int zoomTo, std::uint64_t seed) {
    Geos geos;
    std::mt19937_64 rng(seed);
    int compared = 0;
    int inside = 0;
    for (int z = zoomFrom; z <= zoomTo; ++z) {
        const std::int64_t world = std::int64_t(8192) << z;
        for (int round = 0; round < 6; ++round) {
            std::uniform_int_distribution<std::int64_t> coordinate(world / 4, world - world / 4);
            const P centre{coordinate(rng), coordinate(rng)};
            const double r = std::uniform_real_distribution<double>(0.05, 0.24)(rng) * double(world);
            TilePolygon polygon = {starRing(rng, centre, 0.6 * r, r, 24), starRing(rng, centre, 0.1 * r, 0.3 * r, 9)};
            const auto g = geos.polygon(polygon);
            const auto edges = geos.boundary(g.get());
            std::uniform_int_distribution<std::int64_t> near(-std::int64_t(r), std::int64_t(r));
            for (int i = 0; i < 150; ++i) {
                const P p{centre.x + near(rng), centre.y + near(rng)};
                const auto gp = geos.point(p);
                if (geos.distance(gp.get(), edges.get()) <= 1.0)
                    continue;
                const bool expected = geos.contains(g.get(), gp.get());
                ASSERT_EQ(pointWithinPolygon(p, polygon, false), expected)
                    << "z " << z << " point " << p.x << "," << p.y << " seed " << seed;
                ++compared;
                inside += expected;
            }
        }
    }
    EXPECT_GT(compared, 0);
    EXPECT_GT(inside, compared / 10);  // the cases cover both answers
    EXPECT_LT(inside, compared - compared / 10);
}

TEST(GeometryTests, PointWithinPolygonAgreesWithGeos) {
    compareWithGeos(0, 14, 1);
}

TEST(GeometryTests, PointWithinPolygonAgreesWithGeosAtHighZoom) {
    // Products of world-spanning differences leave 64 bits from about zoom 18.
    compareWithGeos(18, 26, 2);
}

}  // namespace
}  // namespace vdr::style
