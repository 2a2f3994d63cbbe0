#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/debug_group.hpp>
#include <vdr/gfx/upload_pass.hpp>

namespace vdr::gl {

class GlCommandRecorder;

// Where vertex, index and texture data go to the GPU; buffers arrive with their uploads.
class GlUploadPass final : public gfx::UploadPass {
public:
    GlUploadPass(GlCommandRecorder& recorder, const char* name);

    void pushDebugGroup(const char*) override {}
    void popDebugGroup() override {}

private:
    GlCommandRecorder& recorder;
    gfx::DebugGroup<gfx::CommandRecorder> group;
};

}  // namespace vdr::gl
