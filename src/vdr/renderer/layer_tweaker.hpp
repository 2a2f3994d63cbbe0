#pragma once

namespace vdr {

class LayerGroupBase;
struct FrameDrawContext;

// Writes the uniform blocks of one layer's group and drawables once per frame.
// The render layer owns it; its groups hold it weakly. Render thread only.
class LayerTweaker {
public:
    virtual ~LayerTweaker() = default;
    virtual void execute(LayerGroupBase& group, const FrameDrawContext& frame) = 0;
};

}  // namespace vdr
