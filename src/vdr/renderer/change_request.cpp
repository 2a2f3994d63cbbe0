#include <vdr/renderer/change_request.hpp>

#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/render_tree_source.hpp>

namespace vdr {

void AddLayerGroupRequest::execute(RenderTreeSource& scene) {
    scene.addLayerGroup(std::move(group));
}

void RemoveLayerGroupRequest::execute(RenderTreeSource& scene) {
    scene.removeLayerGroup(group);
}

void UpdateLayerGroupIndexRequest::execute(RenderTreeSource& scene) {
    scene.updateLayerGroupIndex(group, newIndex);
}

void AddRenderTargetRequest::execute(RenderTreeSource& scene) {
    scene.addRenderTarget(std::move(target));
}

void RemoveRenderTargetRequest::execute(RenderTreeSource& scene) {
    scene.removeRenderTarget(target);
}

}  // namespace vdr
