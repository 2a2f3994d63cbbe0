#pragma once

namespace vdr::gfx {

// Where buffers and textures are sent to the GPU before drawing.
class UploadPass {
public:
    virtual ~UploadPass() = default;
    virtual void pushDebugGroup(const char* name) = 0;
    virtual void popDebugGroup() = 0;
};

}  // namespace vdr::gfx
