#pragma once

#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <memory>

namespace vdr::gl {

class GlContext;

// One std140 uniform block. Blocks up to a page live in the allocator's shared
// buffers and get a fresh range whenever their contents change; larger ones
// have a GL buffer of their own. Render thread only.
class GlUniformBuffer {
public:
    GlUniformBuffer(GlContext& context, const void* contents, std::uint32_t size, GlUniformBufferAllocator& allocator);
    virtual ~GlUniformBuffer();
    GlUniformBuffer(const GlUniformBuffer&) = delete;
    GlUniformBuffer& operator=(const GlUniformBuffer&) = delete;

    virtual void update(const void* contents, std::uint32_t length);
    // A new buffer with this one's contents.
    std::unique_ptr<GlUniformBuffer> copy() const;

    std::uint32_t getSize() const { return size; }
    bool isSubAllocated() const { return subAllocated; }
    // What glBindBufferRange takes: name 0 and offset 0 for a block the allocator could not place.
    GLuint bindingName() const;
    std::uint32_t bindingOffset() const;
    // The contents last written; empty for a block with a buffer of its own.
    const std::vector<std::uint8_t>& contents() const { return handle.shadow; }

private:
    struct CopyTag {};

public:
    GlUniformBuffer(CopyTag, const GlUniformBuffer& source);

private:
    void count();

    const std::uint32_t size;
    GlContext& context;
    const bool subAllocated;
    GLuint name = 0;
    GlUniformBufferAllocator& allocator;
    UniformBufferAllocationHandle handle;
};

}  // namespace vdr::gl
