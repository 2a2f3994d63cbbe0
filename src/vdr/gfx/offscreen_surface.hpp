#pragma once

#include <vdr/gfx/render_surface.hpp>
#include <vdr/util/premultiplied_image.hpp>

namespace vdr::gfx {

// A surface that draws into a texture of its own.
class OffscreenSurface : public RenderSurface {
public:
    using RenderSurface::RenderSurface;
    // False when the surface cannot become a draw target (incomplete framebuffer).
    virtual bool tryBind() = 0;
    // Top row first; needs one successful bind before.
    virtual PremultipliedRgbaImage readStillImage() = 0;
};

}  // namespace vdr::gfx
