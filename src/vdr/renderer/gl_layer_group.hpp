#pragma once

#include <vdr/renderer/layer_group.hpp>

#include <memory>

namespace vdr {

namespace gl {
class GlContext;
class GlUniformBufferArray;
}  // namespace gl

// A layer group that uploads and draws its drawables on OpenGL ES, with uniform
// blocks of its own that its layer tweaker writes. Render thread only.
class GlLayerGroup final : public LayerGroup {
public:
    GlLayerGroup(std::int32_t layerIndex, std::size_t initialCapacity, std::string name, gl::GlContext& context);
    ~GlLayerGroup() override;

    void upload(gfx::UploadPass& pass) override;
    void render(RenderTreeSource& scene, FrameDrawContext& frame) override;
    gfx::UniformBufferArray& getUniformBuffers() override;
    const gfx::UniformBufferArray& getUniformBuffers() const override;

private:
    std::unique_ptr<gl::GlUniformBufferArray> uniformBuffers;
};

}  // namespace vdr
