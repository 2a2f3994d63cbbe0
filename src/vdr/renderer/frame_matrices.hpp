#pragma once

#include <vdr/util/mat4.hpp>
#include <vdr/util/transform_state.hpp>

namespace vdr {

// The three projections of one frame's camera, with the camera they were made from.
struct FrameMatrices {
    explicit FrameMatrices(const TransformState& state);

    mat4 projMatrix{};
    mat4 alignedProjMatrix{};
    // Near plane at a tenth of the camera-to-centre distance, for geometry that rises towards the camera.
    mat4 nearClippedProjMatrix{};
    TransformState state;
};

}  // namespace vdr
