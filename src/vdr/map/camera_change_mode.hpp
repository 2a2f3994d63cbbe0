#pragma once

#include <cstdint>

namespace vdr {

// Whether a camera change happens at once or over a transition.
enum class CameraChangeMode : std::uint8_t {
    Immediate = 0,
    Animated = 1,
};

}  // namespace vdr
