#pragma once

#include <cstdint>
#include <vector>

#include <vdr/util/geometry.hpp>

namespace vdr {

// Tile units: a tile spans 0..tileExtent on each side; buffers lie outside
// that square within the 16-bit range.
constexpr std::int32_t tileExtent = 8192;

using TilePoint = Point<std::int16_t>;

// One point group, line or ring.
using TilePointList = std::vector<TilePoint>;

// The geometry of one tile feature.
using GeometryCollection = std::vector<TilePointList>;

enum class FeatureGeometryType : std::uint8_t {
    Unknown = 0,
    Point = 1,
    LineString = 2,
    Polygon = 3,
};

}  // namespace vdr
