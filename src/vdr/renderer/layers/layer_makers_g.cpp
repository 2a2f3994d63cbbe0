/*
 * Links the heatmap type to RenderHeatmapLayer, and does so only when a caller asks.
 */
#include <vdr/renderer/layers/layer_makers_g.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_heatmap_layer.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersG() {
    registerRenderLayer<RenderHeatmapLayer>("heatmap");
}

}  // namespace vdr
