#pragma once

#include <vdr/util/geo_point.hpp>

#include <optional>

namespace vdr {

// The camera's bounds; pitches in degrees.
struct CameraLimits {
    std::optional<GeoBounds> bounds;
    std::optional<double> minZoom;
    std::optional<double> maxZoom;
    std::optional<double> minPitch;
    std::optional<double> maxPitch;
};

}  // namespace vdr
