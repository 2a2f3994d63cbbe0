#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/debug_group.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_vertex_attribute_binding.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vdr::gfx {
class VertexAttributeArray;
}

namespace vdr::gl {

class GlCommandRecorder;

// Where vertex, index and texture data go to the GPU.
class GlUploadPass final : public gfx::UploadPass {
public:
    GlUploadPass(GlCommandRecorder& recorder, const char* name);

    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}

    GlContext& getContext() override;
    const GlContext& getContext() const;

    std::unique_ptr<gfx::VertexBufferResource> createVertexBuffer(const void* data, std::size_t size,
                                                                  gfx::BufferUsageType usage) override;
    void updateVertexBuffer(gfx::VertexBufferResource& resource, const void* data, std::size_t size) override;
    std::unique_ptr<gfx::IndexBufferResource> createIndexBuffer(const void* data, std::size_t size,
                                                                gfx::BufferUsageType usage) override;
    void updateIndexBuffer(gfx::IndexBufferResource& resource, const void* data, std::size_t size) override;

    // Interleaves the raw vertices and every attribute the shader uses into one
    // vertex buffer, appended to `buffers`; the drawable's attributes override
    // the shader's defaults. Each attribute's block starts on 16 bytes.
    AttributeBindings uploadVertexAttributes(std::size_t vertexCount, gfx::AttributeDataType rawType,
                                             std::int32_t rawIndex, const std::vector<std::uint8_t>& rawBytes,
                                             const gfx::VertexAttributeArray& defaults,
                                             const gfx::VertexAttributeArray* overrides, gfx::BufferUsageType usage,
                                             std::vector<std::unique_ptr<gfx::VertexBufferResource>>& buffers);

    // Brings the shared views among the attributes up to date in the bindings an earlier
    // uploadVertexAttributes made, leaving the interleaved buffer as it is. True when a
    // binding changed (a view grew into a new buffer), so vertex arrays must bind again.
    bool refreshSharedAttributes(const gfx::VertexAttributeArray& defaults, const gfx::VertexAttributeArray* overrides,
                                 gfx::BufferUsageType usage, AttributeBindings& bindings);

private:
    // The binding of a shared view, its buffer made or updated as its data asks.
    std::optional<AttributeBinding> bindSharedView(const gfx::VertexAttribute& source, gfx::BufferUsageType usage);

    GlCommandRecorder& recorder;
    gfx::DebugGroup<gfx::CommandRecorder> group;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> convertedScratch;
};

}  // namespace vdr::gl
