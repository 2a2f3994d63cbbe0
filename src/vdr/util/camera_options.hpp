#pragma once

#include <vdr/util/geo_point.hpp>
#include <vdr/util/screen_point.hpp>
#include <vdr/util/view_insets.hpp>

#include <optional>

namespace vdr {

// A camera change or position; members left unset keep their current value.
// Angles in degrees, the bearing clockwise.
struct CameraOptions {
    std::optional<GeoPoint> center;
    std::optional<ViewInsets> padding;
    std::optional<ScreenPoint> anchor;
    std::optional<double> zoom;
    std::optional<double> bearing;
    std::optional<double> pitch;
};

}  // namespace vdr
