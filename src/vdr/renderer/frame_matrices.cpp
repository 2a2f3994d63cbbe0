/*
 * Copies the camera and derives three projections from that copy.
 */
#include <vdr/renderer/frame_matrices.hpp>

#include <cstdint>

namespace vdr {

FrameMatrices::FrameMatrices(const TransformState& state_) : state(state_) {
    state.getProjMatrix(projMatrix, 1, false);
    state.getProjMatrix(alignedProjMatrix, 1, true);
    // The tenth is cut to a whole number: 1234.5 gives 123.
    const auto nearZ = static_cast<std::uint16_t>(static_cast<std::uint32_t>(0.1 * state.getCameraToCenterDistance()));
    state.getProjMatrix(nearClippedProjMatrix, nearZ, false);
}

}  // namespace vdr
