#include <vdr/util/tile_intersection.hpp>

#include <gtest/gtest.h>

using namespace vdr;

namespace {
// A square 0..10 given without repeating its first point.
const TilePointList openSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
}  // namespace

TEST(TileIntersection, RingContainsPoint) {
    struct Case {
        TilePoint p;
        bool inside;
    } cases[] = {
        {{5, 5}, true},   {{11, 5}, false}, {{-1, 5}, false}, {{5, 11}, false}, {{0, 5}, true},  // left edge: inside
        {{10, 5}, false},                                                                        // right edge: outside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ringContainsPoint(openSquare, c.p), c.inside) << c.p.x << "," << c.p.y;
    }
    // The closing edge (0,10)-(0,0) counts: (5,5) is inside only with it.
    EXPECT_TRUE(ringContainsPoint(TilePointList{{0, 0}, {10, 0}, {10, 10}}, {7, 3}));
    EXPECT_FALSE(ringContainsPoint(TilePointList{}, {0, 0}));
    // A hole given as an inner square: even-odd on the combined ring list would need two rings;
    // a self-overlapping ring flips twice.
    const TilePointList twice{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_FALSE(ringContainsPoint(twice, {5, 5}));
}

TEST(TileIntersection, SegmentDistance) {
    struct Case {
        TilePoint p, v, w;
        float expected;
    } cases[] = {
        {{0, 5}, {0, 0}, {10, 0}, 25},   // above the segment
        {{-3, 4}, {0, 0}, {10, 0}, 25},  // before v
        {{13, 4}, {0, 0}, {10, 0}, 25},  // after w
        {{3, 4}, {0, 0}, {0, 0}, 25},    // degenerate segment
        {{5, 5}, {0, 0}, {10, 10}, 0},   // on the diagonal
        // Opposite ends of the 16-bit range: the squares exceed 32-bit integers.
        {{32767, 0}, {-32768, 0}, {-32768, 0}, 65535.0f * 65535.0f},
        {{32767, 32767}, {-32768, -32768}, {-32768, 32767}, 65535.0f * 65535.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(segmentDistanceSquared(c.p, c.v, c.w), c.expected) << c.p.x << "," << c.p.y;
    }
}

TEST(TileIntersection, PointNearLine) {
    // One-point lines are strict: exactly at the radius does not hit.
    EXPECT_FALSE(pointNearLine({3, 4}, TilePointList{{0, 0}}, 5));
    EXPECT_TRUE(pointNearLine({3, 4}, TilePointList{{0, 0}}, 5.01f));
    EXPECT_FALSE(pointNearLine({0, 0}, TilePointList{}, 100));
    EXPECT_TRUE(pointNearLine({5, 2}, TilePointList{{0, 0}, {10, 0}}, 3));
    EXPECT_FALSE(pointNearLine({5, 3}, TilePointList{{0, 0}, {10, 0}}, 3));
    // The open square's closing edge is not tested here, unlike in the containment test.
    EXPECT_FALSE(pointNearLine({0, 5}, openSquare, 1));
    EXPECT_TRUE(pointNearLine({10, 5}, openSquare, 1));
}

TEST(TileIntersection, SegmentsCross) {
    struct Case {
        TilePoint a0, a1, b0, b1;
        bool cross;
    } cases[] = {
        {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},  // X
        {{0, 0}, {10, 0}, {5, 0}, {5, 10}, true},    // T junction: end point on the other segment
        {{0, 0}, {10, 0}, {5, 0}, {15, 0}, false},   // collinear overlap
        {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},   // parallel
        {{0, 0}, {4, 4}, {5, 0}, {5, 10}, false},    // would meet beyond a1
        {{-32768, -32768}, {32767, 32767}, {-32768, 32767}, {32767, -32768}, true},  // full range
        {{-32768, -32768}, {32767, 32766}, {-32768, -32767}, {32766, 32767}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segmentsCross16(c.a0, c.a1, c.b0, c.b1), c.cross)
            << c.a0.x << "," << c.a0.y << " " << c.b0.x << "," << c.b0.y;
    }
}

TEST(TileIntersection, LinesAndPolygons) {
    const TilePointList h{{0, 5}, {20, 5}};
    const TilePointList v{{10, 0}, {10, 20}};
    const TilePointList farLine{{100, 100}, {200, 100}};
    EXPECT_TRUE(linesCross(h, v));
    EXPECT_FALSE(linesCross(TilePointList{{10, 5}}, v));
    EXPECT_FALSE(linesCross(h, TilePointList{}));

    EXPECT_TRUE(lineNearLine(h, v, 0));
    EXPECT_TRUE(lineNearLine(TilePointList{{0, 0}, {5, 0}}, TilePointList{{6, 0}, {9, 0}}, 1.5f));
    EXPECT_FALSE(lineNearLine(h, farLine, 10));
    // A single-point first line is tested only by its own point.
    EXPECT_TRUE(lineNearLine(TilePointList{{10, 3}}, v, 1));

    EXPECT_TRUE(bufferedPointHitsPolygon(openSquare, {5, 5}, 0));
    EXPECT_TRUE(bufferedPointHitsPolygon(openSquare, {12, 5}, 3));
    EXPECT_FALSE(bufferedPointHitsPolygon(openSquare, {14, 5}, 3));

    // A line wholly inside the ring hits through containment.
    EXPECT_TRUE(bufferedLinesHitPolygon(openSquare, GeometryCollection{{{2, 2}, {3, 3}}}, 0));
    EXPECT_FALSE(bufferedLinesHitPolygon(openSquare, GeometryCollection{}, 100));
    EXPECT_TRUE(bufferedLinesHitPolygon(openSquare, GeometryCollection{farLine, {{15, 5}, {16, 5}}}, 6));
    // A two-point ring skips containment and only measures distance.
    const TilePointList twoPoints{{0, 0}, {100, 100}};
    EXPECT_FALSE(bufferedLinesHitPolygon(twoPoints, GeometryCollection{{{90, 10}}}, 5));
    EXPECT_TRUE(bufferedLinesHitPolygon(twoPoints, GeometryCollection{{{50, 52}}}, 5));

    const TilePointList inner{{2, 2}, {4, 2}, {4, 4}};
    const TilePointList crossing{{5, -5}, {6, -5}, {6, 15}, {5, 15}};
    const TilePointList apart{{50, 50}, {60, 50}, {60, 60}};
    EXPECT_TRUE(polygonsOverlap(openSquare, inner));
    EXPECT_TRUE(polygonsOverlap(inner, openSquare));
    EXPECT_TRUE(polygonsOverlap(openSquare, crossing));  // no vertex inside the other, edges cross
    EXPECT_FALSE(polygonsOverlap(openSquare, apart));
    EXPECT_TRUE(polygonHitsPolygons(openSquare, GeometryCollection{apart, crossing}));
    EXPECT_FALSE(polygonHitsPolygons(openSquare, GeometryCollection{apart}));
}
