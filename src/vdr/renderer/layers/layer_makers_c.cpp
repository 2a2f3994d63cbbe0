/*
 * Links the hillshade and location-indicator types to their render layer classes, and gives
 * heatmap a maker that builds its bucket from the bucket parameters and a layer group.
 */
#include <vdr/renderer/layers/layer_makers_c.hpp>

#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_hillshade_layer.hpp>
#include <vdr/renderer/layers/render_location_indicator_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersC() {
    registerRenderLayer<RenderHillshadeLayer>("hillshade");
    registerRenderLayer<RenderLocationIndicatorLayer>("location-indicator");

    // Only the bucket maker is filled in here; this entry carries no render layer for heatmap.
    style::RenderMakers heatmap;
    heatmap.bucket = [](const BucketParameters& parameters,
                        const LayerPropertyGroup& group) -> std::unique_ptr<Bucket> {
        return std::make_unique<HeatmapBucket>(parameters, group);
    };
    style::LayerRegistry::get().setRenderMakers("heatmap", std::move(heatmap));
}

}  // namespace vdr
