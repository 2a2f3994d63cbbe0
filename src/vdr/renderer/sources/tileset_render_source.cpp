#include <vdr/renderer/sources/tileset_render_source.hpp>

#include <vdr/style/sources/tile_source.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/util/logging.hpp>

namespace vdr {

void TilesetRenderSource::update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering,
                                 bool needsRelayout, const TileCreateParams& parameters) {
    baseImpl = std::move(impl);
    enabled = needsRendering;

    const std::optional<Tileset>& tileset = getTileset();
    // In continuous mode a source still waiting for its TileJSON keeps what it shows.
    if (tileset || parameters.mode != MapMode::Continuous) {
        if (cachedTileset != tileset) {
            cachedTileset = tileset;
            tileManager.clearAll();
            if (cachedTileset && cachedTileset->tiles.empty())
                Logger::record(LogSeverity::Warning, LogEvent::General,
                               "Source '" + baseImpl->id + "' has no tile URL templates: it shows no tiles");
        }
    }
    // A tile is made from the first template: without one there is nothing to load.
    if (cachedTileset && !cachedTileset->tiles.empty())
        updateTileSet(*cachedTileset, layers, needsRendering, needsRelayout, parameters);
}

const std::optional<Tileset>& TilesetRenderSource::getTileset() const {
    return static_cast<const style::TileSource::Impl&>(*baseImpl).getTileset();
}

std::uint8_t TilesetRenderSource::getMaxZoom() const {
    return cachedTileset ? cachedTileset->zoomRange.max : RenderSource::getMaxZoom();
}

}  // namespace vdr
