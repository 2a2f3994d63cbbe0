/*
 * Connects the annotation source to the general tile pyramid. The registered maker creates the
 * render source, update() hands the current source description to the tile manager, and the
 * manager calls back for each tile it needs. Such a tile fetches its own content from the store
 * while it is constructed, so no data passes through this class.
 */
#include <vdr/map/annotation_render_source.hpp>

#include <vdr/map/annotation_geometry_tile.hpp>
#include <vdr/tile/queried_feature.hpp>

namespace vdr {

AnnotationRenderSource::AnnotationRenderSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TiledRenderSource(std::move(impl), std::move(scheduler)) {}

AnnotationRenderSource::~AnnotationRenderSource() = default;

void AnnotationRenderSource::registerMaker() {
    // The lambda captures nothing, so it can be kept for the whole run of the process.
    RenderSource::setAnnotationSourceMaker([](Immutable<style::Source::Impl> impl, TaggedScheduler scheduler) {
        return std::make_unique<AnnotationRenderSource>(std::move(impl), std::move(scheduler));
    });
}

void AnnotationRenderSource::update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering,
                                    bool needsRelayout, const TileCreateParams& parameters) {
    // Must come before the tile manager's update, which is given *baseImpl.
    baseImpl = std::move(impl);
    enabled = needsRendering;
    // The pyramid asks for nothing beyond zoom 16, the deepest cut of the shapes' tilers.
    tileManager.update(layers, needsRendering, needsRelayout, parameters, *baseImpl, 512, {0, maxZoom}, std::nullopt,
                       [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                           // parameters is captured by reference, so this callback must not be
                           // kept beyond the update call.
                           return std::make_unique<AnnotationGeometryTile>(id, parameters, tileObserver);
                       });
}

RenderSource::QueryResult AnnotationRenderSource::queryRenderedFeatures(
    const std::vector<ScreenPoint>& geometry, const TransformState& transformState,
    const std::unordered_map<std::string, const RenderLayerBase*>& layers, const FeatureQueryOptions& options,
    const mat4& projectionMatrix) const {
    // Annotations carry no feature state.
    QueryResult result;
    tileManager.queryRenderedFeatures(result, geometry, transformState, layers, options, projectionMatrix, nullptr);
    return result;
}

// Ignores the options and gives an empty result; annotations on screen are found through
// queryRenderedFeatures.
std::vector<QueriedFeature> AnnotationRenderSource::querySourceFeatures(const SourceQueryOptions&) const {
    return {};
}

}  // namespace vdr
