#pragma once

#include <vdr/storage/resource.hpp>
#include <vdr/storage/sqlite.hpp>

namespace vdr::offline {

// Tiles are stored in their own table under their tile parameters.
inline bool isTile(const Resource& resource) {
    return resource.kind == Resource::Kind::Tile && resource.tileParameters;
}

// Binds the five tile key columns (template, ratio, x, y, z) from the given parameter on.
inline void bindTileKey(ostrel::sqlite::Query& query, int first, const Resource::TileParameters& tile) {
    query.bind(first, tile.urlTemplate);
    query.bind(first + 1, tile.pixelRatio);
    query.bind(first + 2, tile.x);
    query.bind(first + 3, tile.y);
    query.bind(first + 4, tile.z);
}

}  // namespace vdr::offline
