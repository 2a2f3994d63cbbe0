/*
 * Collects the choices for a map before it is built, in a move-only object whose setters can be
 * chained. Moving passes the record on and leaves the source without one.
 */
#pragma once

#include <vdr/util/map_mode.hpp>
#include <vdr/util/size.hpp>

#include <memory>

namespace vdr {

// How an engine map is built. A handle over a private record, so that it can grow.
class MapOptions {
public:
    MapOptions();
    ~MapOptions();
    MapOptions(MapOptions&&) noexcept;
    MapOptions& operator=(MapOptions&&) noexcept;
    MapOptions(const MapOptions&) = delete;
    MapOptions& operator=(const MapOptions&) = delete;

    // Returns an lvalue reference, so a chain can be passed as an argument but cannot initialise a
    // new MapOptions: copying is deleted.
    MapOptions& withMapMode(MapMode mode);
    MapOptions& withConstrainMode(ConstrainMode mode);
    MapOptions& withViewportMode(ViewportMode mode);
    MapOptions& withNorthOrientation(NorthOrientation orientation);
    MapOptions& withCrossSourceCollisions(bool enabled);
    MapOptions& withSize(Size size);
    MapOptions& withPixelRatio(float ratio);

    MapMode mapMode() const;
    ConstrainMode constrainMode() const;
    ViewportMode viewportMode() const;
    NorthOrientation northOrientation() const;
    bool crossSourceCollisions() const;
    Size size() const;
    float pixelRatio() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
