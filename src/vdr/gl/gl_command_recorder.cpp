/*
 * Creates the upload and draw passes of a frame, handing each this recorder, and presents the
 * surface by swapping its resource. Destroying the recorder ends the frame's work by deleting
 * abandoned GL objects.
 */
#include <vdr/gl/gl_command_recorder.hpp>

#include <vdr/gfx/debug_group.hpp>
#include <vdr/gfx/render_surface.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_draw_pass.hpp>
#include <vdr/gl/gl_upload_pass.hpp>

namespace vdr::gl {

GlCommandRecorder::GlCommandRecorder(GlContext& context_) : context(context_) {}

GlCommandRecorder::~GlCommandRecorder() {
    gfx::DebugGroup<gfx::CommandRecorder> group(*this, "cleanup");
    // This needs a live context, so the recorder must be destroyed before the context is.
    context.deleteAbandonedObjects();
}

std::unique_ptr<gfx::UploadPass> GlCommandRecorder::createUploadPass(const char* name, gfx::RenderSurface&) {
    return std::make_unique<GlUploadPass>(*this, name);
}

std::unique_ptr<gfx::RenderPass> GlCommandRecorder::createRenderPass(const char* name,
                                                                     const gfx::RenderPassDescriptor& descriptor) {
    return std::make_unique<GlDrawPass>(*this, name, descriptor);
}

void GlCommandRecorder::present(gfx::RenderSurface& surface) {
    surface.getResource().swap();
}

}  // namespace vdr::gl
