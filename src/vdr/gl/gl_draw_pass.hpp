#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/debug_group.hpp>
#include <vdr/gfx/render_pass.hpp>

namespace vdr::gl {

class GlCommandRecorder;

// A draw pass: binds its surface and clears it on construction.
class GlDrawPass final : public gfx::RenderPass {
public:
    GlDrawPass(GlCommandRecorder& recorder, const char* name, const gfx::RenderPassDescriptor& descriptor);

    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}

private:
    GlCommandRecorder& recorder;
    gfx::DebugGroup<gfx::CommandRecorder> group;
};

}  // namespace vdr::gl
