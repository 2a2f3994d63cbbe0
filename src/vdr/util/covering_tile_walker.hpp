#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/tile_id.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

// Enumerates the tiles of one zoom that a geometry or a box touches, one at a time:
// rows north to south, each row west to east. Memory stays bounded by the geometry.
class CoveringTileWalker {
public:
    CoveringTileWalker(const GeoBounds& bounds, std::int32_t zoom);
    // With project set, x is a longitude and y a latitude; otherwise points are tile
    // coordinates of the zoom. Throws the GeoPoint domain errors for invalid degrees.
    CoveringTileWalker(const GeoGeometry& geometry, std::int32_t zoom, bool project = true);
    ~CoveringTileWalker();

    CoveringTileWalker(CoveringTileWalker&&) noexcept;
    CoveringTileWalker& operator=(CoveringTileWalker&&) noexcept;

    bool hasNext() const;
    std::optional<WorldTileID> next();
    // The number of distinct tiles still to come, in time proportional to the rows;
    // the walk is over afterwards.
    std::uint64_t countRest();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The distinct tiles of one zoom the geometry touches.
std::uint64_t tileCountForGeometry(const GeoGeometry& geometry, std::int32_t zoom);

}  // namespace vdr
