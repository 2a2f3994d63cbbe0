/*
 * Supplies the tile manager with raster tiles of the size the source's Impl gives, within the
 * tileset's zoom range and bounds. The tile manager decides which tiles are needed and calls the
 * factory passed to it to make them. Pictures hold no features, so both queries return nothing.
 */
#include <vdr/renderer/sources/render_raster_source.hpp>

#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/raster_tile.hpp>

namespace vdr {

RenderRasterSource::RenderRasterSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TilesetRenderSource(std::move(impl), std::move(scheduler)) {}

void RenderRasterSource::updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering,
                                       bool needsRelayout, const TileCreateParams& parameters) {
    const auto& impl = static_cast<const style::TileSource::Impl&>(*baseImpl);
    tileManager.update(layers, needsRendering, needsRelayout, parameters, impl, impl.getTileSize(), tileset.zoomRange,
                       tileset.bounds, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                           return std::make_unique<RasterSourceTile>(id, impl.id, parameters, tileset, tileObserver);
                       });
    // Masks depend on which tiles are present together, so they are computed anew after each
    // update rather than when a tile is made.
    tileManager.computeTileMasks();
}

RenderSource::QueryResult RenderRasterSource::queryRenderedFeatures(
    const std::vector<ScreenPoint>&, const TransformState&,
    const std::unordered_map<std::string, const RenderLayerBase*>&, const FeatureQueryOptions&, const mat4&) const {
    return noRenderedFeatures();
}

std::vector<QueriedFeature> RenderRasterSource::querySourceFeatures(const SourceQueryOptions&) const {
    return {};
}

}  // namespace vdr
