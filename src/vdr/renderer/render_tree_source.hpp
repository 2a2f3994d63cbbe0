#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace vdr {

class LayerGroupBase;
class RenderTree;
class RendererObserver;
struct FrameDrawContext;
struct UpdateParameters;
namespace gfx {
class Context;
}  // namespace gfx

// What the renderer asks of its render scene each frame.
class RenderTreeSource {
public:
    using LayerGroups = std::map<std::int32_t, std::shared_ptr<LayerGroupBase>>;

    virtual ~RenderTreeSource() = default;

    virtual void setObserver(RendererObserver* observer) {}
    // Null when there is nothing to draw yet (a still image whose data is not loaded).
    virtual std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>& parameters) = 0;
    // Lets render layers build their drawables and queue changes.
    virtual void updateLayers(gfx::Context& context, const UpdateParameters& parameters, const RenderTree& tree) {}
    virtual void processChanges() {}
    // By layer index.
    virtual const LayerGroups& layerGroups() const = 0;
};

}  // namespace vdr
