/*
 * Declares the tiled source that makes vector tiles, adding to its base only the step that updates
 * the tile set.
 */
#pragma once

#include <vdr/renderer/sources/tileset_render_source.hpp>

namespace vdr {

class RenderVectorSource final : public TilesetRenderSource {
public:
    RenderVectorSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);

protected:
    void updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering, bool needsRelayout,
                       const TileCreateParams& parameters) override;
};

}  // namespace vdr
