#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/debug_group.hpp>
#include <vdr/gfx/upload_pass.hpp>

namespace vdr::gl {

class GlCommandRecorder;
class GlContext;

// Where vertex, index and texture data go to the GPU.
class GlUploadPass final : public gfx::UploadPass {
public:
    GlUploadPass(GlCommandRecorder& recorder, const char* name);

    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}

    GlContext& getContext();
    const GlContext& getContext() const;

    std::unique_ptr<gfx::VertexBufferResource> createVertexBuffer(const void* data, std::size_t size,
                                                                  gfx::BufferUsageType usage) override;
    void updateVertexBuffer(gfx::VertexBufferResource& resource, const void* data, std::size_t size) override;
    std::unique_ptr<gfx::IndexBufferResource> createIndexBuffer(const void* data, std::size_t size,
                                                                gfx::BufferUsageType usage) override;
    void updateIndexBuffer(gfx::IndexBufferResource& resource, const void* data, std::size_t size) override;

private:
    GlCommandRecorder& recorder;
    gfx::DebugGroup<gfx::CommandRecorder> group;
};

}  // namespace vdr::gl
