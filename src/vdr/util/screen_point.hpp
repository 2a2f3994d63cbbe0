#pragma once

namespace vdr {

// A position on the screen in pixels.
struct ScreenPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

}  // namespace vdr
