#include <vdr/renderer/frame_draw_context.hpp>

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/render_pass.hpp>

namespace vdr {

FrameDrawContext::FrameDrawContext(gfx::Context& context_, gfx::RendererBackend& backend_, float pixelRatio_)
    : context(context_), backend(backend_), pixelRatio(pixelRatio_), encoder(context.makeCommandRecorder()) {}

// The pass closes before the recorder whose end sweeps the queued GL names.
FrameDrawContext::~FrameDrawContext() {
    renderPass.reset();
    encoder.reset();
}

}  // namespace vdr
