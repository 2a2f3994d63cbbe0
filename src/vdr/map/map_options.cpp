/*
 * Stores the settings for a new map in a heap record, written by chained setters and read back by
 * getters. Each setter overwrites its field and returns the same object, so the last call for a
 * setting wins. Values are kept exactly as given, without range checks.
 */
#include <vdr/map/map_options.hpp>

namespace vdr {

// Defaults for whatever the host leaves unset: a continuous map of 64 by 64 at pixel ratio 1.
struct MapOptions::Impl {
    MapMode mapMode = MapMode::Continuous;
    ConstrainMode constrainMode = ConstrainMode::HeightOnly;
    ViewportMode viewportMode = ViewportMode::Default;
    NorthOrientation northOrientation = NorthOrientation::Upwards;
    bool crossSourceCollisions = true;
    Size size{64, 64};
    float pixelRatio = 1.0f;
};

MapOptions::MapOptions() : impl(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
MapOptions::~MapOptions() = default;
// The source is left with a null record; assign to it before using its setters or getters again.
MapOptions::MapOptions(MapOptions&&) noexcept = default;
MapOptions& MapOptions::operator=(MapOptions&&) noexcept = default;

MapOptions& MapOptions::withMapMode(MapMode mode) {
    impl->mapMode = mode;
    return *this;
}

MapOptions& MapOptions::withConstrainMode(ConstrainMode mode) {
    impl->constrainMode = mode;
    return *this;
}

MapOptions& MapOptions::withViewportMode(ViewportMode mode) {
    impl->viewportMode = mode;
    return *this;
}

MapOptions& MapOptions::withNorthOrientation(NorthOrientation orientation) {
    impl->northOrientation = orientation;
    return *this;
}

MapOptions& MapOptions::withCrossSourceCollisions(bool enabled) {
    impl->crossSourceCollisions = enabled;
    return *this;
}

MapOptions& MapOptions::withSize(Size size) {
    impl->size = size;
    return *this;
}

MapOptions& MapOptions::withPixelRatio(float ratio) {
    impl->pixelRatio = ratio;
    return *this;
}

MapMode MapOptions::mapMode() const {
    return impl->mapMode;
}

ConstrainMode MapOptions::constrainMode() const {
    return impl->constrainMode;
}

ViewportMode MapOptions::viewportMode() const {
    return impl->viewportMode;
}

NorthOrientation MapOptions::northOrientation() const {
    return impl->northOrientation;
}

bool MapOptions::crossSourceCollisions() const {
    return impl->crossSourceCollisions;
}

Size MapOptions::size() const {
    return impl->size;
}

float MapOptions::pixelRatio() const {
    return impl->pixelRatio;
}

}  // namespace vdr
