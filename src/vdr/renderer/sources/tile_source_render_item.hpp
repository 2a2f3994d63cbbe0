#pragma once

#include <vdr/renderer/render_tree.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vdr {

class TileDrawItem;

// The frame's item of a tiled source: uploads its render tiles and keeps the
// tile debug drawables. Holds the render tiles of the prepare it was made
// after, even when the source has moved on.
class TileSourceRenderItem final : public RenderItem {
public:
    TileSourceRenderItem(std::shared_ptr<std::vector<TileDrawItem>> renderTiles, std::string sourceID);
    ~TileSourceRenderItem() override;

    void upload(gfx::UploadPass& pass) const override;
    std::string getName() const override { return sourceID; }
    void updateDebugDrawables(DebugLayerGroups& groups, FrameDrawContext& frame) const override;

private:
    std::shared_ptr<std::vector<TileDrawItem>> renderTiles;
    std::string sourceID;
};

}  // namespace vdr
