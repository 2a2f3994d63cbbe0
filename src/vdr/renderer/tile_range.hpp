#pragma once

#include <vdr/util/tile_id.hpp>

#include <cstdint>

namespace vdr {

class GeoBounds;

// The tiles under a source's bounds: columns and rows at the maximum zoom,
// shifted down for coarser zooms. A range with min x > max x crosses the
// antimeridian.
struct TileRange {
    static TileRange fromLatLngBounds(const GeoBounds& bounds, std::uint8_t minZoom, std::uint8_t maxZoom);

    bool contains(const CanonicalTileID& tile) const;

    std::uint32_t minX = 0;
    std::uint32_t minY = 0;
    std::uint32_t maxX = 0;
    std::uint32_t maxY = 0;
    std::uint8_t minZ = 0;
    std::uint8_t maxZ = 0;
};

}  // namespace vdr
