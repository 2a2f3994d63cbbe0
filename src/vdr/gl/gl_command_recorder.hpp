/*
 * Declares the GL recorder, which gives passes access to the shared context and ties cleanup to
 * its own lifetime.
 */
#pragma once

#include <vdr/gfx/command_recorder.hpp>

namespace vdr::gl {

class GlContext;

// Records one frame. Its end deletes the GL names queued during the frame.
class GlCommandRecorder final : public gfx::CommandRecorder {
public:
    explicit GlCommandRecorder(GlContext& context);
    ~GlCommandRecorder() override;

    // Debug groups do nothing at this level, so the cleanup group opened in the destructor issues
    // no GL calls through these two.
    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}
    std::unique_ptr<gfx::UploadPass> createUploadPass(const char* name, gfx::RenderSurface& surface) override;
    std::unique_ptr<gfx::RenderPass> createRenderPass(const char* name,
                                                      const gfx::RenderPassDescriptor& descriptor) override;
    void present(gfx::RenderSurface& surface) override;

    GlContext& getContext() { return context; }

private:
    GlContext& context;
};

}  // namespace vdr::gl
