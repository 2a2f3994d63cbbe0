#pragma once

#include <vdr/gfx/render_surface.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <memory>

namespace vdr::gfx {

class Texture2D;

// A surface that draws into a texture of its own.
class OffscreenSurface : public RenderSurface {
public:
    using RenderSurface::RenderSurface;
    // False when the surface cannot become a draw target (incomplete framebuffer).
    virtual bool tryBind() = 0;
    // Top row first; needs one successful bind before.
    virtual PremultipliedRgbaImage readStillImage() = 0;
    // What the surface draws into, for others to sample; it has storage after the first bind.
    virtual std::shared_ptr<Texture2D> getTexture() = 0;
};

}  // namespace vdr::gfx
