#pragma once

#include <vdr/renderer/change_request.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vdr {

class LayerGroupBase;
class PackedTextureAtlas;
class TileLayerGroup;
class TransformState;
class RenderTarget;
class RenderTree;
class RendererObserver;
struct FrameDrawContext;
struct UpdateParameters;
namespace gfx {
class Context;
class ShaderRegistry;
}  // namespace gfx

// What the renderer asks of its render scene each frame, and the scene's layer
// groups and render targets, which change only through executed change requests.
// Render thread only.
class RenderTreeSource {
public:
    // By layer index; groups of one index keep their insertion order.
    using LayerGroups = std::multimap<std::int32_t, std::shared_ptr<LayerGroupBase>>;
    using RenderTargets = std::vector<std::shared_ptr<RenderTarget>>;

    virtual ~RenderTreeSource();

    virtual void setObserver(RendererObserver* observer) {}
    // Null when there is nothing to draw yet (a still image whose data is not loaded).
    virtual std::unique_ptr<RenderTree> createRenderTree(const std::shared_ptr<UpdateParameters>& parameters,
                                                         const std::shared_ptr<PackedTextureAtlas>& atlas) = 0;
    // Lets render layers build their drawables and queue changes.
    virtual void updateLayers(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                              const std::shared_ptr<UpdateParameters>& parameters, const RenderTree& tree) {}
    // The tile debug drawables of the source items, by debug kind.
    using DebugLayerGroups = std::map<std::int32_t, std::shared_ptr<TileLayerGroup>>;
    virtual void updateDebugDrawables(const RenderTree& tree, FrameDrawContext& frame) {}
    virtual DebugLayerGroups& debugLayerGroups() { return noDebugGroups; }

    // Queues the requests after the pending ones and empties `changes`.
    void addChanges(UniqueChangeRequestVec& changes);
    // Executes the pending requests in order; the queue is empty afterwards.
    void processChanges();

    // False when this very group is stored under its index already.
    bool addLayerGroup(std::shared_ptr<LayerGroupBase> group);
    // False for a null group or one not stored under its index.
    bool removeLayerGroup(const std::shared_ptr<LayerGroupBase>& group);
    // Re-keys a stored group; a group the scene does not hold only learns its new index.
    void updateLayerGroupIndex(const std::shared_ptr<LayerGroupBase>& group, std::int32_t newIndex);
    // False when the same target is listed already.
    bool addRenderTarget(std::shared_ptr<RenderTarget> target);
    // Removes the first entry of that target, keeping the order of the rest.
    bool removeRenderTarget(const std::shared_ptr<RenderTarget>& target);

    const LayerGroups& layerGroups() const { return groups; }
    std::size_t layerGroupCount() const { return groups.size(); }
    const RenderTargets& renderTargets() const { return targets; }
    std::size_t pendingChangeCount() const { return pendingChanges.size(); }

private:
    DebugLayerGroups noDebugGroups;
    UniqueChangeRequestVec pendingChanges;
    // The batch being executed; both lists keep their room between frames.
    UniqueChangeRequestVec executing;
    LayerGroups groups;
    // Entries of groups a batch removed, for the groups it adds: a layer switched off and on within one
    // frame moves through its node again. Emptied with the batch, whose requests hold those groups anyway.
    std::vector<LayerGroups::node_type> spareNodes;
    bool inBatch = false;
    RenderTargets targets;
};

}  // namespace vdr
