#pragma once

#include <vdr/gfx/uniform_buffer.hpp>
#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/gl/types.hpp>

#include <cstdint>
#include <memory>

namespace vdr::gl {

class GlContext;

// One std140 uniform block. Blocks up to a page live in the allocator's shared
// buffers and get a fresh range whenever their contents change; larger ones
// have a GL buffer of their own. Render thread only.
class GlUniformBuffer final : public gfx::UniformBuffer {
public:
    GlUniformBuffer(GlContext& context, const void* contents, std::uint32_t size, GlUniformBufferAllocator& allocator);
    ~GlUniformBuffer() override;
    GlUniformBuffer(const GlUniformBuffer&) = delete;
    GlUniformBuffer& operator=(const GlUniformBuffer&) = delete;

    void update(const void* contents, std::uint32_t length) override;
    // A new buffer with this one's contents.
    std::unique_ptr<GlUniformBuffer> copy() const;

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

    GlContext& context;
    const bool subAllocated;
    GLuint name = 0;
    GlUniformBufferAllocator& allocator;
    UniformBufferAllocationHandle handle;
};

}  // namespace vdr::gl
