#pragma once

#include <cstdint>
#include <string>

namespace vdr {

class RenderTree;
struct FrameDrawContext;
namespace gfx {
class UploadPass;
}  // namespace gfx

// The drawables of one layer, visited by the frame's passes in layer-index order.
class LayerGroupBase {
public:
    LayerGroupBase(std::int32_t layerIndex_, std::string name_) : layerIndex(layerIndex_), name(std::move(name_)) {}
    virtual ~LayerGroupBase() = default;

    std::int32_t getLayerIndex() const { return layerIndex; }
    const std::string& getName() const { return name; }

    // Fills the group's uniform blocks for this frame.
    virtual void runTweakers(const RenderTree& tree, FrameDrawContext& frame) {}
    virtual void upload(gfx::UploadPass& pass) {}
    virtual void render(FrameDrawContext& frame) = 0;
    virtual void postRender(FrameDrawContext& frame) {}

private:
    std::int32_t layerIndex;
    std::string name;
};

}  // namespace vdr
