#pragma once

namespace vdr {

struct FrameDrawContext;
namespace gfx {
class Drawable;
}  // namespace gfx

// A hook one drawable carries: set up when its group takes it, run just before every draw.
// Render thread only.
class DrawableTweaker {
public:
    virtual ~DrawableTweaker() = default;
    virtual void init(gfx::Drawable& drawable) = 0;
    virtual void execute(gfx::Drawable& drawable, FrameDrawContext& frame) = 0;
};

}  // namespace vdr
