#include <vdr/gl/gl_upload_pass.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_buffer_resource.hpp>
#include <vdr/gl/gl_command_recorder.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_enum.hpp>
#include <vdr/util/math.hpp>

namespace vdr::gl {

namespace {

UniqueBuffer genBuffer(GlContext& context) {
    GLuint name = 0;
    context.functions().glGenBuffers(1, &name);
    return UniqueBuffer(context, name);
}

void countCreation(gfx::RenderStatistics& stats, std::uint32_t size) {
    stats.buffers++;
    stats.totalBuffers++;
    stats.bufferMemory += size;
}

void countUpdate(gfx::RenderStatistics& stats, std::uint32_t size) {
    stats.totalBufferUpdates++;
    stats.bufferUpdates++;
    stats.totalBufferUpdateBytes += size;
}

}  // namespace

GlUploadPass::GlUploadPass(GlCommandRecorder& recorder_, const char* name)
    : recorder(recorder_), group(recorder_, name) {}

GlContext& GlUploadPass::getContext() {
    return recorder.getContext();
}

const GlContext& GlUploadPass::getContext() const {
    return recorder.getContext();
}

std::unique_ptr<gfx::VertexBufferResource> GlUploadPass::createVertexBuffer(const void* data, std::size_t size,
                                                                            gfx::BufferUsageType usage) {
    auto& context = getContext();
    UniqueBuffer buffer = genBuffer(context);
    context.state().bindArrayBuffer(buffer.get());
    context.functions().glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, toGL(usage));
    const auto bytes = static_cast<std::uint32_t>(size);
    auto& stats = context.renderingStats();
    stats.vertexBuffers++;
    stats.vertexBufferMemory += bytes;
    countCreation(stats, bytes);
    return std::make_unique<GlVertexBufferResource>(context, std::move(buffer), bytes, util::monotonicSeconds());
}

void GlUploadPass::updateVertexBuffer(gfx::VertexBufferResource& resource, const void* data, std::size_t size) {
    auto& context = getContext();
    context.state().bindArrayBuffer(static_cast<GlVertexBufferResource&>(resource).name());
    context.functions().glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    auto& stats = context.renderingStats();
    stats.vertexBufferUpdateBytes += static_cast<std::uint32_t>(size);
    countUpdate(stats, static_cast<std::uint32_t>(size));
}

std::unique_ptr<gfx::IndexBufferResource> GlUploadPass::createIndexBuffer(const void* data, std::size_t size,
                                                                          gfx::BufferUsageType usage) {
    auto& context = getContext();
    UniqueBuffer buffer = genBuffer(context);
    // The element binding belongs to the bound vertex array: bind the buffer to array 0's.
    context.state().bindVertexArray(0);
    context.state().bindElementBuffer(buffer.get());
    context.functions().glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, toGL(usage));
    const auto bytes = static_cast<std::uint32_t>(size);
    auto& stats = context.renderingStats();
    stats.indexBuffers++;
    stats.indexBufferMemory += bytes;
    countCreation(stats, bytes);
    return std::make_unique<GlIndexBufferResource>(context, std::move(buffer), bytes);
}

void GlUploadPass::updateIndexBuffer(gfx::IndexBufferResource& resource, const void* data, std::size_t size) {
    auto& context = getContext();
    context.state().bindVertexArray(0);
    context.state().bindElementBuffer(static_cast<GlIndexBufferResource&>(resource).name());
    context.functions().glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    auto& stats = context.renderingStats();
    stats.indexBufferUpdateBytes += static_cast<std::uint32_t>(size);
    countUpdate(stats, static_cast<std::uint32_t>(size));
}

}  // namespace vdr::gl
