/*
 * Writes the uniforms of a heatmap's density pass in two steps: a layer-wide block that is rebuilt
 * only after a property change, then one block per drawable on every run. The layer block has to
 * be stored before it is set on the group, since the buffer pointer is null until then.
 */
#include <vdr/renderer/tweakers/heatmap_layer_tweaker.hpp>

#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/buckets/heatmap_bucket.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/util/transform_state.hpp>

namespace vdr {

namespace {
// A missing binder gives 0, so callers can pass the raw pointer without a test.
float factor(const PaintValueBinderBase* binder, float zoom) {
    return binder ? binder->interpolationFactor(zoom) : 0;
}
}  // namespace

void HeatmapLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    // An empty group returns before the flag is cleared, which leaves the upload to the first run
    // with drawables.
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& paint = static_cast<const style::HeatmapLayerProperties&>(*evaluatedProperties).evaluated;
    auto& context = frame.context;

    if (!evaluatedPropsUniformBuffer || propertiesChanged) {
        const HeatmapEvaluatedPropsUBO block{paint.heatmapWeight.constantOr(1), paint.heatmapRadius.constantOr(30),
                                             paint.heatmapIntensity, 0};
        context.storeUniformBuffer(evaluatedPropsUniformBuffer, &block, sizeof(block));
        propertiesChanged = false;
    }
    group.getUniformBuffers().set(3, evaluatedPropsUniformBuffer);

    const auto zoom = static_cast<float>(frame.state.getZoom());
    visitDrawables(group, [&](gfx::Drawable& drawable) {
        const auto* binders = drawable.getPaintValueBinders<HeatmapBinders>();
        if (!checkTweakDrawable(drawable) || !drawable.getTileID() || !binders || !drawable.getRenderTile())
            return;
        const OverscaledTileID& tile = *drawable.getTileID();
        const auto matrix = toFloatMatrix(getTileMatrix(tile, frame, {0, 0}, true, false, false, drawable));
        // The scale is tile units per pixel, not inverted: a radius of 30 pixels at 16 units per
        // pixel spans 480 tile units. The fractional zoom makes it follow each small zoom step.
        const HeatmapDrawableUBO block{matrix, float(pixelsToTileUnits(zoom, tile.canonical.z)),
                                       factor(binders->heatmapWeight.get(), zoom),
                                       factor(binders->heatmapRadius.get(), zoom), 0};
        drawable.mutableUniformBuffers().createOrUpdate(1, block, context);
    });
}

}  // namespace vdr
