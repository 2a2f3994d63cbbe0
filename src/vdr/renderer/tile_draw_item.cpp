#include <vdr/renderer/tile_draw_item.hpp>

#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

namespace vdr {

TileDrawItem::TileDrawItem(const WorldTileID& id_, Tile& tile_) : id(id_), tile(&tile_) {}
TileDrawItem::TileDrawItem(TileDrawItem&&) noexcept = default;
TileDrawItem& TileDrawItem::operator=(TileDrawItem&&) noexcept = default;
TileDrawItem::~TileDrawItem() = default;

const OverscaledTileID& TileDrawItem::getOverscaledTileID() const {
    return tile->id;
}

bool TileDrawItem::isHeldForFade() const {
    return tile->keepForFade();
}

void TileDrawItem::setFeatureState(const LayerFeatureStates& states) {
    tile->setFeatureStates(states);
}

}  // namespace vdr
