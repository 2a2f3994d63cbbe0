#pragma once

#include <cstdint>
#include <string>

namespace vdr {

class RendererImageStore;
struct FrameMatrices;

// What every enabled render source gets to prepare its render tiles for a frame.
struct SourcePrepareParameters {
    const FrameMatrices& transform;
    std::uint32_t debugOptions = 0;
    RendererImageStore* imageStore = nullptr;
    std::string sourceID;
};

}  // namespace vdr
