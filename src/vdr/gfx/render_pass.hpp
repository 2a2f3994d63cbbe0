#pragma once

#include <vdr/util/color.hpp>

#include <cstdint>
#include <optional>

namespace vdr::gfx {

class RenderSurface;

struct RenderPassDescriptor {
    RenderSurface& surface;
    std::optional<Color> clearColor;
    std::optional<float> clearDepth;
    std::optional<std::int32_t> clearStencil;
};

// A draw pass: made with its surface bound and cleared, open until destroyed.
class RenderPass {
public:
    virtual ~RenderPass() = default;
    virtual void pushDebugGroup(const char* name) = 0;
    virtual void popDebugGroup() = 0;
};

}  // namespace vdr::gfx
