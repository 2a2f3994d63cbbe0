/*
 * Picks the render source class for each style source type and supplies the behaviour the classes
 * share. Tile events arrive through the TileStatusObserver methods and go on to the one
 * RenderSourceObserver. Defaults for lists and queries return empty answers, so a kind overrides
 * just what it supports.
 */
#include <vdr/renderer/sources/render_source.hpp>

#include <vdr/renderer/render_tree.hpp>
#include <vdr/renderer/sources/render_custom_geometry_source.hpp>
#include <vdr/renderer/sources/render_geojson_source.hpp>
#include <vdr/renderer/sources/render_image_source.hpp>
#include <vdr/renderer/sources/render_raster_dem_source.hpp>
#include <vdr/renderer/sources/render_raster_source.hpp>
#include <vdr/renderer/sources/render_vector_source.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/tile/queried_feature.hpp>
#include <vdr/tile/tile.hpp>

#include <atomic>

namespace vdr {

namespace {

// One shared observer that ignores every event; it stands in where none is set, so the forwarding
// methods need no null test.
RenderSourceObserver& nullRenderSourceObserver() {
    static RenderSourceObserver observer;
    return observer;
}

// Built on first use, so another library may register its maker during static initialisation in
// whatever order the libraries start.
std::atomic<std::shared_ptr<const RenderSource::Maker>>& annotationSourceMaker() {
    static std::atomic<std::shared_ptr<const RenderSource::Maker>> maker;
    return maker;
}

}  // namespace

std::unique_ptr<RenderSource> RenderSource::create(const Immutable<style::Source::Impl>& impl,
                                                   TaggedScheduler scheduler) {
    using style::SourceType;
    switch (impl->type) {
        case SourceType::Vector:
            return std::make_unique<RenderVectorSource>(impl, std::move(scheduler));
        case SourceType::Raster:
            return std::make_unique<RenderRasterSource>(impl, std::move(scheduler));
        case SourceType::RasterDEM:
            return std::make_unique<RenderRasterDEMSource>(impl, std::move(scheduler));
        case SourceType::GeoJSON:
            return std::make_unique<RenderGeoJSONSource>(impl, std::move(scheduler));
        case SourceType::Video:
            return nullptr;
        case SourceType::Annotations:
            // The loaded pointer keeps the maker alive through the call, even if another one is
            // registered meanwhile. Until one is registered, annotation sources give null.
            if (auto maker = annotationSourceMaker().load(std::memory_order_acquire))
                return (*maker)(impl, std::move(scheduler));
            return nullptr;
        case SourceType::Image:
            // An image source takes no scheduler, as it has no tiles to load.
            return std::make_unique<RenderImageSource>(impl);
        case SourceType::CustomVector:
            return std::make_unique<RenderCustomGeometrySource>(impl, std::move(scheduler));
    }
    // Reached only by a type value outside the cases above.
    return nullptr;
}

void RenderSource::setAnnotationSourceMaker(Maker maker) {
    // An empty function is stored as a null pointer, so passing one unregisters the maker and
    // create need test only the pointer. The release store pairs with the acquire load there.
    annotationSourceMaker().store(maker ? std::make_shared<const Maker>(std::move(maker)) : nullptr,
                                  std::memory_order_release);
}

RenderSource::RenderSource(Immutable<style::Source::Impl> impl)
    : baseImpl(std::move(impl)), observer(&nullRenderSourceObserver()) {}

RenderSource::~RenderSource() = default;

// Null restores the silent observer. The observer is not owned and must outlive its use here.
void RenderSource::setObserver(RenderSourceObserver* observer_) {
    observer = observer_ ? observer_ : &nullRenderSourceObserver();
}

void RenderSource::onTileChanged(Tile& tile) {
    observer->onTileChanged(*this, tile.id);
}

void RenderSource::onTileError(Tile& tile, std::exception_ptr error) {
    observer->onTileError(*this, tile.id, error);
}

void RenderSource::onTileAction(OverscaledTileID id, std::string sourceID, TileAction action) {
    observer->onTileAction(id, std::move(sourceID), action);
}

std::shared_ptr<std::vector<TileDrawItem>> RenderSource::getRenderTileList() const {
    // A new empty list for each call, never null, so callers can loop over it without a test.
    return std::make_shared<std::vector<TileDrawItem>>();
}

RenderSource::QueryResult RenderSource::noRenderedFeatures() {
    QueryResult result;
    result.max_load_factor(1.0f);
    return result;
}

FeatureExtensionValue RenderSource::queryFeatureExtensions(const GeoFeature&, const std::string&, const std::string&,
                                                           const std::optional<PropertyMap>&) const {
    return FeatureValue();
}

}  // namespace vdr
