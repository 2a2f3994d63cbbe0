#pragma once

#include <vdr/renderer/sources/tileset_render_source.hpp>

namespace vdr {

// Raster tiles; a tile drawn under its children is masked to the parts they leave open.
class RenderRasterSource final : public TilesetRenderSource {
public:
    RenderRasterSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);

    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix) const override;
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const override;

protected:
    void updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering, bool needsRelayout,
                       const TileCreateParams& parameters) override;
};

}  // namespace vdr
