#pragma once

#include <vdr/renderer/tile_layer_group.hpp>

#include <memory>

namespace vdr {

namespace gl {
class GlContext;
class GlUniformBufferArray;
}  // namespace gl

// A tile layer group on OpenGL ES: before its drawables it writes its tiles'
// clipping masks, or, when 3D drawables take part in the pass, gives them a
// fresh stencil id. Render thread only.
class GlTileLayerGroup final : public TileLayerGroup {
public:
    GlTileLayerGroup(std::int32_t layerIndex, std::size_t initialCapacity, std::string name, gl::GlContext& context);
    ~GlTileLayerGroup() override;

    void upload(gfx::UploadPass& pass) override;
    void render(RenderTreeSource& scene, FrameDrawContext& frame) override;
    gfx::UniformBufferArray& getUniformBuffers() override;
    const gfx::UniformBufferArray& getUniformBuffers() const override;

private:
    std::unique_ptr<gl::GlUniformBufferArray> uniformBuffers;
};

}  // namespace vdr
