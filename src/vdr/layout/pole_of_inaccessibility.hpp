#pragma once

#include <vdr/util/geometry.hpp>
#include <vdr/util/tile_geometry.hpp>

namespace vdr {

// The point inside a polygon (outer ring first, then holes) farthest from its
// edges, found to within `precision` tile units; a polygon of zero width or
// height gives the minimum corner of its outer ring's box.
Point<float> poleOfInaccessibility(const GeometryCollection& polygon, double precision = 16);

}  // namespace vdr
