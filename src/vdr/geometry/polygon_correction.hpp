#pragma once

#include <cstdint>

#include <vdr/tile/tile_geometry.hpp>

namespace vdr {

// Reads all rings as one even-odd region and returns non-crossing polygons
// (outer ring first, then its holes) with crossings snapped to the grid.
// Inconsistent internal states throw std::runtime_error.
GeometryCollection correctPolygons(const GeometryCollection& rings);

namespace geometry {

// True when a and b are at most four units in the last place apart.
bool nearlyEqual(double a, double b);

// Rounding with a tolerant half test: values within a few ULPs of a half go
// up (or down), everything else to the nearest with halves away from zero.
std::int32_t roundHalfUp(double v);
std::int32_t roundHalfDown(double v);

// Halves away from zero, no tolerance.
std::int32_t roundNearest(double v);

}  // namespace geometry
}  // namespace vdr
