#pragma once

#include <random>
#include <string>
#include <vector>

#include <vdr/util/tile_geometry.hpp>

namespace vdr::test {

// Verdict of GEOS on one correctPolygons run.
struct PolygonVerdict {
    bool ok = true;
    std::string failure;  // first failed check
    double outputArea = 0.0;
    double expectedArea = 0.0;
};

// The independent judge: every output ring closed and oriented (outer
// positive, holes negative), every polygon valid, the polygons together a
// valid multipolygon, and the output equal to the even-odd region of the
// input except within the snap-rounding band around the input boundary.
PolygonVerdict judgeCorrection(const GeometryCollection& input, const GeometryCollection& output);

// Sum of x_i * y_(i+1) - x_(i+1) * y_i over a closed ring.
long long ringOrientationSum(const TilePointList& ring);

// Area of the exact even-odd region of the rings, computed by GEOS.
double geosEvenOddArea(const GeometryCollection& input);

// Area of the rings made valid one by one with GEOS MakeValid and combined by
// symmetric difference; equals the even-odd area unless edges repeat.
double geosMakeValidArea(const GeometryCollection& input);

std::string describe(const GeometryCollection& g);

// 1 to maxRings rings of 3 to maxPoints points in [0, coordMax]: random
// rings cross themselves and each other, repeat points and touch.
GeometryCollection randomRings(std::mt19937& rng, int coordMax, int maxPoints, int maxRings);

// The rings of every feature of a ring fixture (see tools/make_polygon_ring_fixture.py).
std::vector<GeometryCollection> readRingFixture(const std::string& path);

}  // namespace vdr::test
