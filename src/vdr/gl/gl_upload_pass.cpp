#include <vdr/gl/gl_upload_pass.hpp>

#include <vdr/gl/gl_command_recorder.hpp>

namespace vdr::gl {

GlUploadPass::GlUploadPass(GlCommandRecorder& recorder_, const char* name)
    : recorder(recorder_), group(recorder_, name) {}

}  // namespace vdr::gl
