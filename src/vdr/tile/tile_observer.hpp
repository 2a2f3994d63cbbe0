#pragma once

#include <vdr/util/tile_id.hpp>

#include <exception>
#include <string>

namespace vdr {

class Tile;

// How a tile reports back to its render source. Called on the thread that
// owns the tile (the render thread).
class TileStatusObserver {
public:
    virtual ~TileStatusObserver() = default;

    virtual void onTileChanged(Tile& tile) = 0;
    virtual void onTileError(Tile& tile, std::exception_ptr error) = 0;
    virtual void onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) = 0;
};

// The one process-wide observer that ignores everything.
TileStatusObserver& nullTileStatusObserver();

}  // namespace vdr
