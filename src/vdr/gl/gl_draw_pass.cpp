/*
 * Starts a draw pass by binding the surface and then clearing it, in that order because GL clears
 * whichever framebuffer is bound.
 */
#include <vdr/gl/gl_draw_pass.hpp>

#include <vdr/gfx/render_surface.hpp>
#include <vdr/gl/gl_command_recorder.hpp>
#include <vdr/gl/gl_context.hpp>

namespace vdr::gl {

GlDrawPass::GlDrawPass(GlCommandRecorder& recorder_, const char* name, const gfx::RenderPassDescriptor& descriptor)
    : recorder(recorder_), group(recorder_, name) {
    descriptor.surface.getResource().bind();
    gfx::DebugGroup<gfx::CommandRecorder> clearGroup(recorder, "clear");
    // Stays empty without a clear color, and clear then leaves the color buffer as it is.
    std::optional<std::array<float, 4>> color;
    if (descriptor.clearColor) {
        const auto& c = *descriptor.clearColor;
        color = std::array<float, 4>{c.r, c.g, c.b, c.a};
    }
    recorder.getContext().clear(color, descriptor.clearDepth, descriptor.clearStencil);
}

}  // namespace vdr::gl
