/*
 * Settles how a tile group uses the stencil buffer, then draws its sorted drawables with the
 * group's uniform buffers. render first looks for 3D drawables in the current pass: finding one
 * selects a shared 3D stencil mode, finding none writes the tile clipping masks instead.
 */
#include <vdr/renderer/gl_tile_layer_group.hpp>

#include <vdr/gl/gl_context.hpp>
#include <vdr/renderer/gl_group_drawing.hpp>

namespace vdr {

GlTileLayerGroup::GlTileLayerGroup(std::int32_t layerIndex_, std::size_t initialCapacity, std::string name_,
                                   gl::GlContext& context)
    : TileLayerGroup(layerIndex_, initialCapacity, std::move(name_)),
      uniformBuffers(std::make_unique<gl::GlUniformBufferArray>(context)) {}

GlTileLayerGroup::~GlTileLayerGroup() = default;

void GlTileLayerGroup::upload(gfx::UploadPass& pass) {
    if (!enabled)
        return;
    gl_group::uploadEnabled(sortedDrawables, pass);
}

void GlTileLayerGroup::render(RenderTreeSource&, FrameDrawContext& frame) {
    if (!enabled)
        return;

    bool mode3D = false;
    gfx::StencilMode stencil3D = gfx::StencilMode::disabled();
    if (getDrawableCount() != 0 && stencilTiles && !stencilTiles->empty()) {
        bool stenciled3D = false;
        for (const gfx::Drawable* drawable : sortedDrawables) {
            // A 3D drawable that sits out this pass does not count, so the pass still gets its
            // clipping masks.
            if (gl_group::takesPart(*drawable, frame.pass) && drawable->getIs3D()) {
                mode3D = true;
                stenciled3D = stenciled3D || drawable->getEnableStencil();
            }
        }
        if (mode3D) {
            // The mode is requested at most once per call, so all stencilled drawables of the
            // group share it.
            if (stenciled3D)
                stencil3D = frame.stencilModeFor3D();
        } else {
            frame.renderTileClippingMasks(stencilTiles);
        }
    }

    auto& context = static_cast<gl::GlContext&>(frame.context);
    gl_group::drawInPass(sortedDrawables, *uniformBuffers, frame, [&](gfx::Drawable& drawable) {
        // Set before every draw, so an unstencilled drawable does not inherit the mode of the one
        // before it.
        if (mode3D)
            context.applyStencilMode(drawable.getEnableStencil() ? stencil3D : gfx::StencilMode::disabled());
    });
}

gfx::UniformBufferArray& GlTileLayerGroup::getUniformBuffers() {
    return *uniformBuffers;
}

const gfx::UniformBufferArray& GlTileLayerGroup::getUniformBuffers() const {
    return *uniformBuffers;
}

}  // namespace vdr
