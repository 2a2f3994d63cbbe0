#pragma once

#include <vdr/util/tile_geometry.hpp>

#include <cstdint>

namespace vdr {

// Cuts lines to the box [x1, x2) × [y1, y2); a line that leaves and comes back splits in two.
GeometryCollection clipLinesToTile(const GeometryCollection& lines, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                                   std::int16_t y2);

}  // namespace vdr
