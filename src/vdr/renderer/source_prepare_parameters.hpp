#pragma once

#include <vdr/util/mat4.hpp>

#include <cstdint>
#include <string>

namespace vdr {

class RendererImageStore;
class TransformState;

// What every enabled render source gets to prepare its render tiles for a
// frame: the frame's camera with two of its projection matrices (near plane 1,
// and the near-clipped one), the debug options, the image store and the
// source's id.
struct SourcePrepareParameters {
    const TransformState& state;
    const mat4& projMatrix;
    const mat4& nearClippedProjMatrix;
    std::uint32_t debugOptions = 0;
    RendererImageStore* imageStore = nullptr;
    std::string sourceID;
};

}  // namespace vdr
