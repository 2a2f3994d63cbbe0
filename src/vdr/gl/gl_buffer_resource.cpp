#include <vdr/gl/gl_buffer_resource.hpp>

#include <vdr/gl/gl_context.hpp>

#include <utility>

namespace vdr::gl {

GlVertexBufferResource::GlVertexBufferResource(GlContext& context_, UniqueBuffer buffer_, std::uint32_t size_,
                                               double uploadTime_)
    : context(context_), buffer(std::move(buffer_)), size(size_), uploadTime(uploadTime_) {}

GlVertexBufferResource::~GlVertexBufferResource() {
    auto& stats = context.renderingStats();
    stats.vertexBuffers--;
    stats.vertexBufferMemory -= size;
    stats.bufferMemory -= size;
}

GlIndexBufferResource::GlIndexBufferResource(GlContext& context_, UniqueBuffer buffer_, std::uint32_t size_)
    : context(context_), buffer(std::move(buffer_)), size(size_) {}

GlIndexBufferResource::~GlIndexBufferResource() {
    auto& stats = context.renderingStats();
    stats.indexBuffers--;
    stats.indexBufferMemory -= size;
    stats.bufferMemory -= size;
}

}  // namespace vdr::gl
