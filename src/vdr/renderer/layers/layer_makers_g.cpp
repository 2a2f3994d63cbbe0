#include <vdr/renderer/layers/layer_makers_g.hpp>

#include <vdr/renderer/layers/render_heatmap_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersG() {
    style::RenderMakers heatmap;
    heatmap.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
        return std::make_unique<RenderHeatmapLayer>(std::move(impl));
    };
    style::LayerRegistry::get().setRenderMakers("heatmap", std::move(heatmap));
}

}  // namespace vdr
