#include <vdr/renderer/gl_layer_group.hpp>

#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/frame_draw_context.hpp>

namespace vdr {

GlLayerGroup::GlLayerGroup(std::int32_t layerIndex_, std::size_t initialCapacity, std::string name_,
                           gl::GlContext& context)
    : LayerGroup(layerIndex_, initialCapacity, std::move(name_)),
      uniformBuffers(std::make_unique<gl::GlUniformBufferArray>(context)) {}

GlLayerGroup::~GlLayerGroup() = default;

void GlLayerGroup::upload(gfx::UploadPass& pass) {
    if (!enabled)
        return;
    for (const auto& drawable : drawables) {
        if (drawable->getEnabled())
            static_cast<gl::GlDrawable&>(*drawable).upload(pass);
    }
}

void GlLayerGroup::render(RenderTreeSource&, FrameDrawContext& frame) {
    if (!enabled || drawables.empty())
        return;
    bool bound = false;
    for (const auto& drawable : drawables) {
        if (!drawable || !drawable->getEnabled() ||
            !contains(static_cast<RenderPass>(drawable->getRenderPass()), frame.pass))
            continue;
        if (!bound) {
            uniformBuffers->bind();
            bound = true;
        }
        for (const auto& tweaker : drawable->getTweakers()) {
            if (tweaker)
                tweaker->execute(*drawable, frame);
        }
        drawable->draw(frame);
    }
    if (bound)
        uniformBuffers->unbind();
}

gfx::UniformBufferArray& GlLayerGroup::getUniformBuffers() {
    return *uniformBuffers;
}

const gfx::UniformBufferArray& GlLayerGroup::getUniformBuffers() const {
    return *uniformBuffers;
}

}  // namespace vdr
