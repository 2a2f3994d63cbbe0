/*
 * Gathers the references a delegate works with during one update and makes sure the layer has a
 * tile layer group to draw into. The toolkit owns only its builder and drawing options, so
 * everything it refers to must outlive it.
 */
#include <vdr/renderer/layers/custom_drawable_toolkit.hpp>

#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/layers/render_custom_drawable_layer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>

namespace vdr {

CustomDrawableToolkit::CustomDrawableToolkit(RenderCustomDrawableLayer& layer_,
                                             std::shared_ptr<LayerGroupBase>& layerGroup_,
                                             gfx::ShaderRegistry& shaders_, gfx::Context& context_,
                                             const TransformState& state_,
                                             const std::shared_ptr<UpdateParameters>& updateParameters_,
                                             const RenderTree& tree_, UniqueChangeRequestVec& changes_)
    : layer(layer_),
      layerGroup(layerGroup_),
      shaders(shaders_),
      context(context_),
      state(state_),
      updateParameters(updateParameters_),
      tree(tree_),
      changes(changes_) {
    // The member refers to the caller's pointer, so a group stored here is found by the next
    // toolkit, which then queues no second request.
    if (!layerGroup) {
        if (auto group = makeTileLayerGroup(context, layer.layerIndex(), 64, layer.layerId())) {
            // The request must receive the group before the move below empties the local pointer.
            changes.push_back(std::make_unique<AddLayerGroupRequest>(group));
            layerGroup = std::move(group);
        }
    }
}

CustomDrawableToolkit::~CustomDrawableToolkit() = default;

}  // namespace vdr
