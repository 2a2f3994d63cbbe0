#pragma once

#include <vdr/map/action_journal_options.hpp>
#include <vdr/map/annotation.hpp>
#include <vdr/map/camera_animation.hpp>
#include <vdr/map/camera_limits.hpp>
#include <vdr/map/map_options.hpp>
#include <vdr/util/camera_options.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vdr {

class ClientOptions;
class MapObserver;
class RendererFrontend;
class ResourceTransform;
class StorageOptions;
namespace style {
class Image;
class Style;
}  // namespace style

// Called once with null when the still image was rendered, else with the failure.
using StillImageCallback = std::function<void(std::exception_ptr)>;

// The engine map: owns the style, the camera, the annotations and the
// optional action journal, and hands a snapshot of update parameters to the
// renderer frontend at every change. Map thread only.
class Map {
public:
    class Impl;

    // Throws std::runtime_error "failed to resize: size is empty" for a zero side.
    Map(RendererFrontend& frontend, MapObserver& observer, MapOptions options, const StorageOptions& storage,
        const ClientOptions& client, const ActionJournalOptions& journal = {});
    ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    style::Style& getStyle();
    const style::Style& getStyle() const;
    // Rewrites the URLs of this map's network requests made afterwards, and of no other map's.
    void setResourceTransform(ResourceTransform transform);
    ClientOptions getClientOptions() const;
    MapOptions getMapOptions() const;
    bool isFullyLoaded() const;
    void triggerRepaint();
    void renderStill(StillImageCallback callback);

    void jumpTo(const CameraOptions& camera);
    void moveBy(const ScreenPoint& offset, const CameraAnimation& animation = {});
    void scaleBy(double factor, const std::optional<ScreenPoint>& anchor, const CameraAnimation& animation = {});
    void pitchBy(double degrees, const CameraAnimation& animation = {});
    void rotateBy(const ScreenPoint& first, const ScreenPoint& second, const CameraAnimation& animation = {});
    void setGestureInProgress(bool inProgress);
    CameraOptions getCameraOptions(const std::optional<ViewInsets>& insets = std::nullopt) const;
    CameraOptions cameraForLatLngBounds(const GeoBounds& bounds, const ViewInsets& insets,
                                        const std::optional<double>& bearing = std::nullopt,
                                        const std::optional<double>& pitch = std::nullopt) const;
    CameraOptions cameraForLatLngs(const std::vector<GeoPoint>& locations, const ViewInsets& insets,
                                   const std::optional<double>& bearing = std::nullopt,
                                   const std::optional<double>& pitch = std::nullopt) const;
    CameraLimits getBounds() const;
    // Throws for an empty size, before any update.
    void setSize(Size size);
    void setNorthOrientation(NorthOrientation orientation);
    ScreenPoint pixelForLatLng(const GeoPoint& location) const;
    GeoPoint latLngForPixel(const ScreenPoint& point) const;

    void addAnnotationImage(std::unique_ptr<style::Image> image);
    AnnotationID addAnnotation(const Annotation& annotation);
    void updateAnnotation(AnnotationID id, const Annotation& annotation);
    void removeAnnotation(AnnotationID id);

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr
