/*
 * Ties GL vertex and index buffers to the context's rendering statistics, which the destructors
 * reduce by the stored size. Both classes keep a reference to the context, so it must outlive
 * them.
 */
#include <vdr/gl/gl_buffer_resource.hpp>

#include <vdr/gl/gl_context.hpp>

#include <atomic>
#include <utility>

namespace vdr::gl {

namespace {

std::uint64_t nextSerial() {
    // Render threads of several maps make buffers at once.
    static std::atomic<std::uint64_t> last{0};
    // `fetch_add` returns the previous value, so the first serial is 1. Relaxed order is enough
    // because only uniqueness matters, not the order of other memory.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

GlVertexBufferResource::GlVertexBufferResource(GlContext& context_, UniqueBuffer buffer_, std::uint32_t size_,
                                               double uploadTime_)
    : context(context_), buffer(std::move(buffer_)), size(size_), uploadTime(uploadTime_), serialNumber(nextSerial()) {}

// This body runs before the `buffer` member is destroyed, so the statistics change first.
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
