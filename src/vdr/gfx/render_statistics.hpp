#pragma once

#include <cstdint>

namespace vdr::gfx {

// What a context created, updated, drew and holds; a plain value, copied to observers.
struct RenderStatistics {
    double encodingTime = 0;
    double renderingTime = 0;
    std::int32_t frameCount = 0;
    std::int32_t drawCalls = 0;
    std::int32_t totalDrawCalls = 0;
    std::int32_t totalTextures = 0;
    std::int32_t textures = 0;
    std::int32_t textureUpdates = 0;
    std::uint32_t textureUpdateBytes = 0;
    std::int32_t totalBuffers = 0;
    std::int32_t totalBufferUpdates = 0;
    std::int32_t bufferUpdates = 0;
    std::uint32_t totalBufferUpdateBytes = 0;
    std::int32_t buffers = 0;
    std::int32_t framebuffers = 0;
    std::int32_t indexBuffers = 0;
    std::uint32_t indexBufferUpdateBytes = 0;
    std::int32_t vertexBuffers = 0;
    std::uint32_t vertexBufferUpdateBytes = 0;
    std::int32_t uniformBuffers = 0;
    std::int32_t uniformBufferUpdates = 0;
    std::uint32_t uniformBufferUpdateBytes = 0;
    std::uint32_t textureMemory = 0;
    std::uint32_t bufferMemory = 0;
    std::uint32_t indexBufferMemory = 0;
    std::uint32_t vertexBufferMemory = 0;
    std::uint32_t uniformBufferMemory = 0;
    std::int32_t stencilBufferClears = 0;
    // Times the tile clipping masks were drawn afresh.
    std::int32_t stencilUpdates = 0;
};

}  // namespace vdr::gfx
