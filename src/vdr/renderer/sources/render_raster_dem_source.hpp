#pragma once

#include <vdr/renderer/sources/tileset_render_source.hpp>

namespace vdr {

// Elevation tiles; masked like raster tiles, and every tile that becomes
// drawable exchanges its border pixels with its loaded neighbours.
class RenderRasterDEMSource final : public TilesetRenderSource {
public:
    RenderRasterDEMSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler);

    void onTileChanged(Tile& tile) override;

    QueryResult queryRenderedFeatures(const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
                                      const std::unordered_map<std::string, const RenderLayerBase*>& layers,
                                      const FeatureQueryOptions& options, const mat4& projectionMatrix) const override;
    std::vector<QueriedFeature> querySourceFeatures(const SourceQueryOptions& options) const override;

    // The neighbour of a tile named by one neighbour bit; columns wrap into the
    // next world copy, rows do not. Throws std::runtime_error for any other value.
    static OverscaledTileID neighbourTileID(const OverscaledTileID& id, std::uint8_t neighbour);

protected:
    void updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering, bool needsRelayout,
                       const TileCreateParams& parameters) override;
};

}  // namespace vdr
