#pragma once

#include <cstdint>

namespace vdr {

// Continuous maps fade and animate; static and tile renders draw one still frame.
enum class MapMode : std::uint8_t {
    Continuous = 0,
    Static = 1,
    Tile = 2,
};

// How far the camera may pan and zoom out before the world edge shows.
enum class ConstrainMode : std::uint8_t {
    None = 0,
    HeightOnly = 1,
    WidthAndHeight = 2,
    Screen = 3,
};

enum class ViewportMode : std::uint8_t {
    Default = 0,
    FlippedY = 1,
};

enum class NorthOrientation : std::uint8_t {
    Upwards = 0,
    Rightwards = 1,
    Downwards = 2,
    Leftwards = 3,
};

}  // namespace vdr
