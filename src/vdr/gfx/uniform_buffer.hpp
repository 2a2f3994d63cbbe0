#pragma once

#include <cstdint>

namespace vdr::gfx {

// One std140 uniform block on the GPU; its byte size is fixed when made.
// Render thread only.
class UniformBuffer {
public:
    virtual ~UniformBuffer() = default;
    UniformBuffer(const UniformBuffer&) = delete;
    UniformBuffer& operator=(const UniformBuffer&) = delete;

    std::uint32_t getSize() const { return size; }
    // Writes the first `length` bytes; a length above the size is refused.
    virtual void update(const void* data, std::uint32_t length) = 0;

protected:
    explicit UniformBuffer(std::uint32_t size_) : size(size_) {}

    const std::uint32_t size;
};

}  // namespace vdr::gfx
