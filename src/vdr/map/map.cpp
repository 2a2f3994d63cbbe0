/*
 * Implements the public map as a thin layer over Impl, which holds the transform, style,
 * annotation store and file source. Calls that change the camera, the size or an annotation alter
 * that state first and then run Impl::onUpdate, which sends the new state to the renderer. Camera
 * fitting is the exception: it works on copies of the transform state and returns a camera without
 * moving the map. The transform counts y from the bottom and angles in radians, while insets count
 * from the top and callers use degrees, so conversions happen here.
 */
#include <vdr/map/map.hpp>

#include <vdr/map/action_journal.hpp>
#include <vdr/map/annotation_render_source.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/map_impl.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/storage/transformed_file_source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vdr {

namespace {

constexpr double radiansToDegrees = 180.0 / std::numbers::pi;

// Screen extent of locations, top-left origin as the insets are given.
struct ScreenBox {
    // Starting inside out at infinity lets the first location set all four sides; with no
    // locations the box stays inverted, so callers must rule out an empty list.
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    double width() const { return maxX - minX; }
    double height() const { return maxY - minY; }
    ScreenPoint middle() const { return {(minX + maxX) / 2, (minY + maxY) / 2}; }
};

ScreenBox screenBox(const TransformState& state, const std::vector<GeoPoint>& locations) {
    ScreenBox box;
    // The state's y grows upwards, so it is flipped: with a height of 600, p.y = 450 becomes 150
    // from the top.
    const double height = state.getSize().height;
    for (const GeoPoint& location : locations) {
        const ScreenPoint p = state.latLngToScreenCoordinate(location);
        box.minX = std::min(box.minX, p.x);
        box.maxX = std::max(box.maxX, p.x);
        box.minY = std::min(box.minY, height - p.y);
        box.maxY = std::max(box.maxY, height - p.y);
    }
    return box;
}

// How much the box may grow to fill the room the insets leave; +inf for a box without extent,
// not above 0 when the insets leave no room.
double fitScale(const TransformState& state, const ScreenBox& box, const ViewInsets& insets) {
    // An 800 x 600 viewport with insets of 50 on each side leaves 700 x 500. A box of 350 x 100
    // could grow 2 times in width and 5 times in height; the smaller factor, 2, is the one that
    // keeps both sides inside.
    const Size size = state.getSize();
    const double availableWidth = double(size.width) - insets.left() - insets.right();
    const double availableHeight = double(size.height) - insets.top() - insets.bottom();
    const auto sideScale = [](double available, double extent) {
        if (extent > 0)
            return available / extent;
        return available > 0 ? std::numeric_limits<double>::infinity() : available;
    };
    return std::min(sideScale(availableWidth, box.width()), sideScale(availableHeight, box.height()));
}

// Undoes the flip made by screenBox before asking the state for the location.
GeoPoint locationAt(const TransformState& state, const ScreenPoint& topLeft) {
    return state.screenCoordinateToLatLng({topLeft.x, state.getSize().height - topLeft.y}, false);
}

// Under perspective the far side of the box shrinks and the near side grows, so scaling the box
// seen from the current camera misses the fit. Starting from the exact fit of a flat camera, the
// centre and zoom move until the box fills the padded viewport at the pitch the camera will have.
void fitTilted(const TransformState& current, double pitch, const std::vector<GeoPoint>& locations,
               const ViewInsets& insets, GeoPoint& centre, double& zoom) {
    TransformState state = current;
    state.setPitch(0);
    const ScreenBox flat = screenBox(state, locations);
    const auto limit = [&](double z) { return std::clamp(z, state.getMinZoom(), state.getMaxZoom()); };
    // One zoom level doubles the scale, so log2 turns the factor into levels: 2 adds 1 and 0.5
    // takes 1 away. An infinite factor, from a single point, ends at the maximum zoom through the
    // clamp.
    zoom = limit(state.getZoom() + std::log2(fitScale(state, flat, insets)));
    centre = locationAt(state, flat.middle());

    state.setPitch(pitch);
    state.setEdgeInsets(insets);
    const Size size = state.getSize();
    // The middle of the area inside the insets; the fit is reached when the middle of the box lies
    // here.
    const ScreenPoint focal = insets.getCenter(std::uint16_t(size.width), std::uint16_t(size.height));
    for (int step = 0; step < 64; ++step) {
        // Each step measures the box again with the latest centre and zoom, since under tilt a
        // change of either also changes the shape of the box on screen.
        state.setCenterZoom(centre, zoom);
        const ScreenBox box = screenBox(state, locations);
        const double scale = fitScale(state, box, insets);
        const ScreenPoint middle = box.middle();
        const double nextZoom = limit(zoom + std::log2(scale));
        // Both must settle: the zoom to within 1e-7 of a level and the middle to within a
        // hundredth of a pixel. The comparison uses the clamped zoom, so a fit held at a zoom
        // limit can still finish. Otherwise the loop stops after 64 steps with the last estimate.
        if (std::abs(nextZoom - zoom) < 1e-7 && std::hypot(middle.x - focal.x, middle.y - focal.y) < 1e-2)
            break;
        centre = locationAt(state, middle);
        zoom = nextZoom;
    }
}

}  // namespace

Map::Map(RendererFrontend& frontend, MapObserver& observer, MapOptions options, const StorageOptions& storage,
         const ClientOptions& client, const ActionJournalOptions& journal) {
    // The render-source factory sits below this library and learns here how to make annotation sources.
    static const bool annotationSourcesRegistered = (AnnotationRenderSource::registerMaker(), true);
    (void)annotationSourcesRegistered;
    std::shared_ptr<FileSource> fileSource =
        FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, storage, client);
    // The loader is shared by every map of these options; the map's URL rewrite is its own.
    if (fileSource)
        fileSource = std::make_shared<TransformedFileSource>(std::move(fileSource));
    impl_ = std::make_unique<Impl>(frontend, observer, options, std::move(fileSource));
    // The journal receives the map itself, so it is made only once impl_ is in place. Events
    // raised while Impl is being constructed therefore reach the observer alone.
    if (journal.enabled)
        impl_->actionJournal = std::make_unique<ActionJournal>(*this, journal);
}

Map::~Map() {
    // The journal writes its last event and drains its queue while the map still stands.
    impl_->actionJournal.reset();
    impl_.reset();
}

style::Style& Map::getStyle() {
    return *impl_->style;
}

const style::Style& Map::getStyle() const {
    return *impl_->style;
}

void Map::setResourceTransform(ResourceTransform transform) {
    if (impl_->fileSource)
        impl_->fileSource->setResourceTransform(std::move(transform));
}

ClientOptions Map::getClientOptions() const {
    return impl_->fileSource ? impl_->fileSource->getClientOptions() : ClientOptions();
}

MapOptions Map::getMapOptions() const {
    const Transform& transform = impl_->transform;
    // Constrain mode, orientation and size are read from the live transform, so later changes show
    // up here instead of the values given at construction.
    MapOptions options;
    options.withMapMode(impl_->mode)
        .withConstrainMode(transform.getConstrainMode())
        .withViewportMode(transform.getViewportMode())
        .withNorthOrientation(transform.getNorthOrientation())
        .withCrossSourceCollisions(impl_->crossSourceCollisions)
        .withSize(transform.getState().getSize())
        .withPixelRatio(impl_->pixelRatio);
    return options;
}

bool Map::isFullyLoaded() const {
    // Both halves are needed: the style may be loaded while the latest frame was still partial,
    // and a full frame says nothing once a new style has started loading.
    return impl_->style->impl->isLoaded() && impl_->rendererFullyLoaded;
}

void Map::triggerRepaint() {
    impl_->onUpdate();
}

void Map::renderStill(StillImageCallback callback) {
    // Every refusal below is reported before the request is stored, so a rejected call leaves a
    // running request and its callback undisturbed.
    if (!callback) {
        logMessage(LogSeverity::Error, LogEvent::General, "StillImageCallback not set");
        return;
    }
    if (impl_->mode == MapMode::Continuous) {
        callback(std::make_exception_ptr(util::MisuseException("Map is not in static or tile image render modes")));
        return;
    }
    if (impl_->stillImageRequest) {
        callback(std::make_exception_ptr(util::MisuseException("Map is currently rendering an image")));
        return;
    }
    // A style that has already failed is reported at once instead of starting a render for it.
    if (auto error = impl_->style->impl->getLastError()) {
        callback(error);
        return;
    }
    // The request must be stored before the update, because onUpdate returns early in the still
    // modes while no request is pending.
    impl_->stillImageRequest = std::move(callback);
    impl_->onUpdate();
}

void Map::jumpTo(const CameraOptions& camera) {
    // Marks the camera as chosen by the caller; without it, a style that finishes loading later
    // would replace this position with its own default camera. The other camera moves below set
    // the flag for the same reason.
    impl_->cameraMutated = true;
    impl_->transform.jumpTo(camera);
    impl_->onUpdate();
}

void Map::moveBy(const ScreenPoint& offset, const CameraAnimation& animation) {
    impl_->cameraMutated = true;
    impl_->transform.moveBy(offset, animation);
    impl_->onUpdate();
}

void Map::scaleBy(double factor, const std::optional<ScreenPoint>& anchor, const CameraAnimation& animation) {
    impl_->cameraMutated = true;
    CameraOptions camera;
    // Zoom is logarithmic, so multiplying the scale means adding to the zoom; scaleZoom gives the
    // amount to add.
    camera.zoom = impl_->transform.getZoom() + TransformState::scaleZoom(factor);
    camera.anchor = anchor;
    impl_->transform.easeTo(camera, animation);
    impl_->onUpdate();
}

void Map::pitchBy(double degrees, const CameraAnimation& animation) {
    impl_->cameraMutated = true;
    CameraOptions camera;
    // The transform's pitch is in radians and the request in degrees. Positive values lower the
    // pitch: at 40 degrees, pitchBy(10) asks for 30.
    camera.pitch = impl_->transform.getPitch() * radiansToDegrees - degrees;
    impl_->transform.easeTo(camera, animation);
    impl_->onUpdate();
}

void Map::rotateBy(const ScreenPoint& first, const ScreenPoint& second, const CameraAnimation& animation) {
    impl_->cameraMutated = true;
    impl_->transform.rotateBy(first, second, animation);
    impl_->onUpdate();
}

void Map::setGestureInProgress(bool inProgress) {
    impl_->transform.setGestureInProgress(inProgress);
    impl_->onUpdate();
}

CameraOptions Map::getCameraOptions(const std::optional<ViewInsets>& insets) const {
    return impl_->transform.getCameraOptions(insets);
}

CameraOptions Map::cameraForLatLngBounds(const GeoBounds& bounds, const ViewInsets& insets,
                                         const std::optional<double>& bearing,
                                         const std::optional<double>& pitch) const {
    // All four corners are passed because a turned or tilted camera can put any of them at the
    // edge of the screen box.
    return cameraForLatLngs({bounds.northwest(), bounds.southwest(), bounds.southeast(), bounds.northeast()}, insets,
                            bearing, pitch);
}

CameraOptions Map::cameraForLatLngs(const std::vector<GeoPoint>& locations, const ViewInsets& insets,
                                    const std::optional<double>& bearing, const std::optional<double>& pitch) const {
    std::optional<Transform> rotated;
    if (bearing || pitch) {
        // Fitting for other angles happens on a scratch transform with a null observer, so the
        // visible camera stays where it is and no camera events are sent.
        rotated.emplace(TransformObserver::nullObserver(), impl_->transform.getState());
        CameraOptions angles;
        angles.bearing = bearing;
        angles.pitch = pitch;
        rotated->jumpTo(angles);
    }
    const Transform& transform = rotated ? *rotated : impl_->transform;

    // Returns a camera with no members set, and keeps the inverted box of an empty list out of the
    // calculations below.
    if (locations.empty())
        return {};

    const TransformState& state = transform.getState();
    const ScreenBox box = screenBox(state, locations);
    const double scale = fitScale(state, box, insets);

    double zoom = transform.getZoom();
    GeoPoint centre = locationAt(state, box.middle());
    // Written as a negation so that NaN is refused along with zero and negative factors; log2 of
    // those would give no usable zoom. The current zoom is then kept, while the centre still moves
    // to the middle of the box.
    if (!(scale > 0)) {
        logMessage(LogSeverity::Error, LogEvent::General,
                   "Unable to calculate appropriate zoom level for bounds. Vertical or horizontal padding is greater "
                   "than map's height or width.");
    } else if (state.getPitch() > 0) {
        // The jump that shows this camera keeps the pitch below the horizon limit of the insets.
        const double tilt = std::min(state.getPitch(), transform.maxPitchForInsets(insets));
        fitTilted(state, tilt, locations, insets, centre, zoom);
    } else {
        // Without tilt the box scales evenly, so one step is exact: at zoom 10 a factor of 4 gives
        // zoom 12, then the limits apply.
        zoom = std::clamp(zoom + std::log(scale) / std::log(2.0), state.getMinZoom(), state.getMaxZoom());
    }

    CameraOptions camera;
    camera.center = centre.wrapped();
    camera.padding = insets;
    camera.zoom = zoom;
    // Angles are returned only when the caller gave at least one, and then both are. The transform
    // holds the bearing with the opposite sign and in radians, hence the negation.
    if (rotated) {
        camera.bearing = -rotated->getBearing() * radiansToDegrees;
        camera.pitch = rotated->getPitch() * radiansToDegrees;
    }
    return camera;
}

CameraLimits Map::getBounds() const {
    const TransformState& state = impl_->transform.getState();
    CameraLimits limits;
    limits.bounds = state.getBounds();
    limits.maxZoom = state.getMaxZoom();
    limits.minZoom = state.getMinZoom();
    // The state keeps its pitch limits in radians, while CameraLimits promises degrees.
    limits.maxPitch = state.getMaxPitch() * radiansToDegrees;
    limits.minPitch = state.getMinPitch() * radiansToDegrees;
    return limits;
}

void Map::setSize(Size size) {
    impl_->transform.resize(size.width, size.height);
    impl_->onUpdate();
}

void Map::setNorthOrientation(NorthOrientation orientation) {
    impl_->transform.setNorthOrientation(orientation);
    impl_->onUpdate();
}

ScreenPoint Map::pixelForLatLng(const GeoPoint& location) const {
    const GeoPoint wrapped = location.wrapped();
    // With the centre at 179 and the location at -179, delta is 358, so the longitude becomes 181,
    // two degrees east of the centre. If the unwrapped centre is 539, the last step adds 539 - 179
    // = 360 and the point lands at 541, still two degrees away.
    const GeoPoint centre = impl_->transform.getLatLng(false);
    const double center = centre.wrapped().longitude();
    double longitude = wrapped.longitude();
    // The copy nearest the centre, so that points across the antimeridian sit beside it.
    const double delta = std::abs(center - longitude);
    if (delta > 180 && delta < 360)
        longitude += center > longitude ? 360 : -360;
    // An anchored zoom or turn may leave the centre itself past the antimeridian, in another world
    // copy: the point goes to that copy too.
    longitude += centre.longitude() - center;
    return impl_->transform.latLngToScreenCoordinate(GeoPoint(wrapped.latitude(), longitude));
}

GeoPoint Map::latLngForPixel(const ScreenPoint& point) const {
    return impl_->transform.screenCoordinateToLatLng(point, true);
}

void Map::addAnnotationImage(std::unique_ptr<style::Image> image) {
    impl_->annotationStore->addImage(std::move(image));
}

AnnotationID Map::addAnnotation(const Annotation& annotation) {
    const AnnotationID id = impl_->annotationStore->add(annotation);
    // The store is changed first, so the snapshot sent to the renderer already includes the
    // annotation.
    impl_->onUpdate();
    return id;
}

void Map::updateAnnotation(AnnotationID id, const Annotation& annotation) {
    // An update is sent only when the store returns true; otherwise no new frame is asked for.
    if (impl_->annotationStore->update(id, annotation))
        impl_->onUpdate();
}

void Map::removeAnnotation(AnnotationID id) {
    impl_->annotationStore->remove(id);
    impl_->onUpdate();
}

}  // namespace vdr
