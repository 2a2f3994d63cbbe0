/*
 * Gives the tile manager a factory for vector tiles and the tileset's zoom range and bounds.
 * Feature queries are left to the base classes.
 */
#include <vdr/renderer/sources/render_vector_source.hpp>

#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/vector_source_tile.hpp>

namespace vdr {

RenderVectorSource::RenderVectorSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TilesetRenderSource(std::move(impl), std::move(scheduler)) {}

void RenderVectorSource::updateTileSet(const Tileset& tileset, const Layers& layers, bool needsRendering,
                                       bool needsRelayout, const TileCreateParams& parameters) {
    // Vector tiles are laid out at a fixed size of 512, not one read from the Impl, and no tile
    // masks are computed afterwards.
    tileManager.update(layers, needsRendering, needsRelayout, parameters, *baseImpl, 512, tileset.zoomRange,
                       tileset.bounds, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                           return std::make_unique<VectorSourceTile>(id, baseImpl->id, parameters, tileset,
                                                                     tileObserver);
                       });
}

}  // namespace vdr
