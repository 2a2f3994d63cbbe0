#pragma once

#include <vdr/util/map_mode.hpp>
#include <vdr/util/transform_state.hpp>

#include <array>
#include <cstdint>

namespace vdr {

// One frame's input from the engine map to the renderer; a snapshot, never changed after it is handed over.
struct UpdateParameters {
    bool styleLoaded = false;
    MapMode mode = MapMode::Continuous;
    float pixelRatio = 1;
    // 0x10 shows collision boxes, 0x20 is the overdraw inspector.
    std::uint32_t debugOptions = 0;
    // Nanoseconds.
    std::int64_t timePoint = 0;
    TransformState transformState;
    // The first three are handed to each frame.
    std::array<double, 3> tileLodParameters{};
};

}  // namespace vdr
