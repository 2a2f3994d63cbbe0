/*
 * Binds the plain ordered drawable set to OpenGL by handing it to the shared gl_group helpers,
 * once for upload and once per rendered pass together with the group's uniform buffers. A disabled
 * group takes part in neither.
 */
#include <vdr/renderer/gl_layer_group.hpp>

#include <vdr/renderer/gl_group_drawing.hpp>

namespace vdr {

GlLayerGroup::GlLayerGroup(std::int32_t layerIndex_, std::size_t initialCapacity, std::string name_,
                           gl::GlContext& context)
    : LayerGroup(layerIndex_, initialCapacity, std::move(name_)),
      uniformBuffers(std::make_unique<gl::GlUniformBufferArray>(context)) {}

GlLayerGroup::~GlLayerGroup() = default;

void GlLayerGroup::upload(gfx::UploadPass& pass) {
    if (enabled)
        gl_group::uploadEnabled(drawables, pass);
}

void GlLayerGroup::render(RenderTreeSource&, FrameDrawContext& frame) {
    if (!enabled || drawables.empty())
        return;
    // The callback is empty because a plain group switches no stencil state between its draws.
    gl_group::drawInPass(drawables, *uniformBuffers, frame, [](gfx::Drawable&) {});
}

gfx::UniformBufferArray& GlLayerGroup::getUniformBuffers() {
    return *uniformBuffers;
}

const gfx::UniformBufferArray& GlLayerGroup::getUniformBuffers() const {
    return *uniformBuffers;
}

}  // namespace vdr
