#pragma once

#include <vdr/style/feature_states.hpp>
#include <vdr/util/tile_id.hpp>

#include <memory>

namespace vdr {

class Tile;
class TileDrawData;

// One tile of a render source as the renderer draws it this frame. Made and
// used on the render thread; the tile belongs to the source's tile pyramid.
class TileDrawItem {
public:
    TileDrawItem(const WorldTileID& id, Tile& tile);
    TileDrawItem(TileDrawItem&&) noexcept;
    TileDrawItem& operator=(TileDrawItem&&) noexcept;
    ~TileDrawItem();

    const OverscaledTileID& getOverscaledTileID() const;
    bool isHeldForFade() const;
    void setFeatureState(const LayerFeatureStates& states);

    WorldTileID id;
    Tile* tile;
    std::unique_ptr<TileDrawData> renderData;
    bool usedByRenderedLayers = false;
};

}  // namespace vdr
