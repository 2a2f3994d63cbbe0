#include <vdr/renderer/sources/tile_source_render_item.hpp>

#include <vdr/renderer/tile_draw_item.hpp>

namespace vdr {

TileSourceRenderItem::TileSourceRenderItem(std::shared_ptr<std::vector<TileDrawItem>> renderTiles_,
                                           std::string sourceID_)
    : renderTiles(std::move(renderTiles_)), sourceID(std::move(sourceID_)) {}

TileSourceRenderItem::~TileSourceRenderItem() = default;

void TileSourceRenderItem::upload(gfx::UploadPass& pass) const {
    for (const auto& item : *renderTiles)
        item.upload(pass);
}

void TileSourceRenderItem::updateDebugDrawables(DebugLayerGroups&, FrameDrawContext&) const {}

}  // namespace vdr
