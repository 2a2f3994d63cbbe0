#pragma once

#include <memory>

namespace vdr::gfx {

class RenderPass;
class RenderSurface;
class UploadPass;
struct RenderPassDescriptor;

// One frame's passes; its end is where the GL names queued during the frame are deleted.
class CommandRecorder {
public:
    virtual ~CommandRecorder() = default;
    virtual void pushDebugGroup(const char* name) = 0;
    virtual void popDebugGroup() = 0;
    virtual std::unique_ptr<UploadPass> createUploadPass(const char* name, RenderSurface& surface) = 0;
    virtual std::unique_ptr<RenderPass> createRenderPass(const char* name, const RenderPassDescriptor& descriptor) = 0;
    virtual void present(RenderSurface& surface) = 0;
};

}  // namespace vdr::gfx
