#pragma once

#include <vdr/gfx/types.hpp>

#include <cstddef>
#include <memory>

namespace vdr::gfx {

class Context;
class IndexBufferResource;
class VertexBufferResource;

// Where buffers and textures are sent to the GPU before drawing.
class UploadPass {
public:
    virtual ~UploadPass() = default;
    virtual void pushDebugGroup(const char* name) = 0;
    virtual void popDebugGroup() = 0;
    // The context that makes the textures uploaded here.
    virtual Context& getContext() = 0;

    virtual std::unique_ptr<VertexBufferResource> createVertexBuffer(const void* data, std::size_t size,
                                                                     BufferUsageType usage) = 0;
    // The resource must come from this backend.
    virtual void updateVertexBuffer(VertexBufferResource& resource, const void* data, std::size_t size) = 0;
    virtual std::unique_ptr<IndexBufferResource> createIndexBuffer(const void* data, std::size_t size,
                                                                   BufferUsageType usage) = 0;
    virtual void updateIndexBuffer(IndexBufferResource& resource, const void* data, std::size_t size) = 0;
};

}  // namespace vdr::gfx
