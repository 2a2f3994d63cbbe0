#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vdr::test {

// GEOS's view of one triangulated polygon (outer ring first, then holes).
struct TriangulationVerdict {
    bool validPolygon = false;
    double polygonArea = 0;
    double triangleArea = 0;         // sum of the triangles' absolute areas
    double symmetricDifference = 0;  // between the triangles' union and the polygon
    double outsideArea = 0;          // of the triangles outside the polygon
    std::string reason;              // why GEOS rejected the polygon
};

TriangulationVerdict judgeTriangulation(const GeometryCollection& polygon, const std::vector<std::uint32_t>& indices);

// The polygon's points ring after ring, as the triangulator counts them.
std::vector<TilePoint> flattenRings(const GeometryCollection& polygon);

}  // namespace vdr::test
