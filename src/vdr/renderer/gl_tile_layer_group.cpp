#include <vdr/renderer/gl_tile_layer_group.hpp>

#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_uniform_buffer_array.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/renderer/frame_draw_context.hpp>

namespace vdr {

namespace {

bool takesPart(const gfx::Drawable& drawable, RenderPass pass) {
    return drawable.getEnabled() && contains(static_cast<RenderPass>(drawable.getRenderPass()), pass);
}

}  // namespace

GlTileLayerGroup::GlTileLayerGroup(std::int32_t layerIndex_, std::size_t initialCapacity, std::string name_,
                                   gl::GlContext& context)
    : TileLayerGroup(layerIndex_, initialCapacity, std::move(name_)),
      uniformBuffers(std::make_unique<gl::GlUniformBufferArray>(context)) {}

GlTileLayerGroup::~GlTileLayerGroup() = default;

void GlTileLayerGroup::upload(gfx::UploadPass& pass) {
    if (!enabled)
        return;
    for (gfx::Drawable* drawable : sortedDrawables) {
        if (drawable->getEnabled())
            static_cast<gl::GlDrawable&>(*drawable).upload(pass);
    }
}

void GlTileLayerGroup::render(RenderTreeSource&, FrameDrawContext& frame) {
    if (!enabled)
        return;

    bool mode3D = false;
    gfx::StencilMode stencil3D = gfx::StencilMode::disabled();
    if (getDrawableCount() != 0 && stencilTiles && !stencilTiles->empty()) {
        bool stenciled3D = false;
        for (const gfx::Drawable* drawable : sortedDrawables) {
            if (takesPart(*drawable, frame.pass) && drawable->getIs3D()) {
                mode3D = true;
                stenciled3D = stenciled3D || drawable->getEnableStencil();
            }
        }
        if (mode3D) {
            if (stenciled3D)
                stencil3D = frame.stencilModeFor3D();
        } else {
            frame.renderTileClippingMasks(stencilTiles);
        }
    }

    auto& context = static_cast<gl::GlContext&>(frame.context);
    bool bound = false;
    for (gfx::Drawable* drawable : sortedDrawables) {
        if (!takesPart(*drawable, frame.pass))
            continue;
        if (!bound) {
            uniformBuffers->bind();
            bound = true;
        }
        for (const auto& tweaker : drawable->getTweakers()) {
            if (tweaker)
                tweaker->execute(*drawable, frame);
        }
        if (mode3D)
            context.applyStencilMode(drawable->getEnableStencil() ? stencil3D : gfx::StencilMode::disabled());
        drawable->draw(frame);
    }
    if (bound)
        uniformBuffers->unbind();
}

gfx::UniformBufferArray& GlTileLayerGroup::getUniformBuffers() {
    return *uniformBuffers;
}

const gfx::UniformBufferArray& GlTileLayerGroup::getUniformBuffers() const {
    return *uniformBuffers;
}

}  // namespace vdr
