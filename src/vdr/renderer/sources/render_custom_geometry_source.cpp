#include <vdr/renderer/sources/render_custom_geometry_source.hpp>

#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/tile/custom_source_tile.hpp>

namespace vdr {

RenderCustomGeometrySource::RenderCustomGeometrySource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TiledRenderSource(std::move(impl), std::move(scheduler)) {}

RenderCustomGeometrySource::~RenderCustomGeometrySource() = default;

void RenderCustomGeometrySource::update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering,
                                        bool needsRelayout, const TileCreateParams& parameters) {
    using Impl = style::CustomGeometrySource::Impl;
    if (!(impl == baseImpl)) {
        const auto& next = static_cast<const Impl&>(*impl);
        // Tiles made with other options, zooms or another broker are of no use. Without a
        // broker no tile can be made, so the ones shown stay until it comes back, which
        // differs again.
        const bool rebuild = next.differs(static_cast<const Impl&>(*baseImpl)) && next.getTileLoader();
        baseImpl = std::move(impl);
        if (rebuild)
            tileManager.clearAll();
    }
    enabled = needsRendering;

    const auto& customImpl = static_cast<const Impl&>(*baseImpl);
    const std::optional<ActorHandle<CustomTileBroker>> broker = customImpl.getTileLoader();
    if (!broker)
        return;

    const std::shared_ptr<const style::CustomGeometrySource::TileOptions> options = customImpl.getTileOptions();
    tileManager.update(
        layers, needsRendering, needsRelayout, parameters, customImpl, options->tileSize, customImpl.getZoomRange(),
        std::nullopt, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
            return std::make_unique<CustomSourceTile>(id, customImpl.id, parameters, options, *broker, tileObserver);
        });
}

}  // namespace vdr
