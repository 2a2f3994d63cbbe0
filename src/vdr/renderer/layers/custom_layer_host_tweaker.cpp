#include <vdr/renderer/layers/custom_layer_host_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/render_surface.hpp>
#include <vdr/gfx/renderer_backend.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/style/layers/custom_layer_delegate.hpp>

namespace vdr {

void CustomLayerHostTweaker::execute(gfx::Drawable&, FrameDrawContext& frame) {
    const gfx::DepthMode depth = frame.depthModeForSublayer(0, false);
    const gfx::ColorMode color = frame.colorModeForRenderPass();
    frame.context.restoreDefaultState(depth, color);

    delegate->render(style::makeCustomLayerRenderState(frame.state));

    // The delegate's calls went around the state cache. The framebuffer,
    // viewport and scissor must be forgotten too before the surface is bound
    // again, or the cache would skip the binding it believes is still in place.
    if (auto* glContext = dynamic_cast<gl::GlContext*>(&frame.context))
        glContext->state().markAllDirty();
    frame.backend.defaultSurface().getResource().bind();
    frame.context.markStateDirty();
    frame.context.bindFrameUniformBuffers();
}

}  // namespace vdr
