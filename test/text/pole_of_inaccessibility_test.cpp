/*
 * Compares the chosen interior point of several polygons with the largest inscribed circle that
 * GEOS finds, and pins the result for rings without area. The helpers turn tile rings into GEOS
 * geometries, which the test frees by hand before it closes the context they were made in.
 */
#include <vdr/layout/pole_of_inaccessibility.hpp>

#include <geos_c.h>

#include <gtest/gtest.h>

namespace vdr {
namespace {

// Closes the ring by repeating its first point, as GEOS requires, so the sequence is one longer
// than the input. The index wraps modulo the size, so the ring must not be empty. The linear ring
// takes over the sequence.
GEOSGeometry* ringOf(GEOSContextHandle_t geos, const TilePointList& ring) {
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, unsigned(ring.size() + 1), 2);
    for (unsigned i = 0; i <= ring.size(); ++i) {
        const auto& p = ring[i % ring.size()];
        GEOSCoordSeq_setXY_r(geos, sequence, i, p.x, p.y);
    }
    return GEOSGeom_createLinearRing_r(geos, sequence);
}

// The first ring is the shell and the rest are holes. The polygon takes over the rings, so
// destroying it frees them too.
GEOSGeometry* polygonOf(GEOSContextHandle_t geos, const GeometryCollection& rings) {
    std::vector<GEOSGeometry*> holes;
    for (std::size_t i = 1; i < rings.size(); ++i)
        holes.push_back(ringOf(geos, rings[i]));
    return GEOSGeom_createPolygon_r(geos, ringOf(geos, rings[0]), holes.data(), unsigned(holes.size()));
}

// GEOS's maximum inscribed circle judges how far from the edges our point lies.
TEST(PoleOfInaccessibility, ComesWithinPrecisionOfTheLargestInscribedCircle) {
    const std::vector<GeometryCollection> polygons{
        {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}},
        {{{0, 0}, {3000, 0}, {3000, 400}, {400, 400}, {400, 3000}, {0, 3000}}},
        {{{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}}, {{600, 600}, {1400, 600}, {1400, 1400}, {600, 1400}}},
        {{{0, 0}, {4000, 0}, {4000, 300}, {300, 300}, {300, 2700}, {4000, 2700}, {4000, 3000}, {0, 3000}}},
        {{{100, 100}, {5000, 700}, {2500, 4000}}},
    };
    GEOSContextHandle_t geos = GEOS_init_r();
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        SCOPED_TRACE(i);
        const auto pole = poleOfInaccessibility(polygons[i], 16);
        GEOSGeometry* polygon = polygonOf(geos, polygons[i]);
        // The result is a line from the circle's centre to the nearest boundary point, so its
        // length is the radius.
        GEOSGeometry* circle = GEOSMaximumInscribedCircle_r(geos, polygon, 1);
        double radius = 0;
        GEOSLength_r(geos, circle, &radius);

        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(geos, pole.x, pole.y);
        EXPECT_EQ(1, GEOSContains_r(geos, polygon, point));
        GEOSGeometry* boundary = GEOSBoundary_r(geos, polygon);
        double distance = 0;
        GEOSDistance_r(geos, point, boundary, &distance);
        // Our point may fall short by its precision of 16, plus 1 for the tolerance of the GEOS
        // circle, which also explains the upper bound. For the square of 1000 the radius is 500,
        // so 483 to 501 passes.
        EXPECT_GE(distance, radius - 16 - 1) << pole.x << "," << pole.y;
        EXPECT_LE(distance, radius + 1);

        GEOSGeom_destroy_r(geos, boundary);
        GEOSGeom_destroy_r(geos, point);
        GEOSGeom_destroy_r(geos, circle);
        GEOSGeom_destroy_r(geos, polygon);
    }
    GEOS_finish_r(geos);
}

TEST(PoleOfInaccessibility, FlatRingGivesItsMinimumCorner) {
    struct Case {
        GeometryCollection polygon;
        Point<float> expected;
    };
    for (const Case& c :
         {Case{{{{300, 50}, {100, 50}, {200, 50}}}, {100, 50}}, Case{{{{7, 900}, {7, 20}, {7, 400}}}, {7, 20}}}) {
        // The rings collapse to a horizontal and a vertical line, so no point lies inside; the
        // smallest x and y are expected, here (100, 50) and (7, 20).
        const auto pole = poleOfInaccessibility(c.polygon);
        EXPECT_EQ(c.expected.x, pole.x);
        EXPECT_EQ(c.expected.y, pole.y);
    }
}

}  // namespace
}  // namespace vdr
