/*
 * Uploads one block for the whole group without visiting single drawables, because the projection
 * and the opacity are the same for all of them.
 */
#include <vdr/renderer/tweakers/heatmap_texture_layer_tweaker.hpp>

#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_base.hpp>
#include <vdr/renderer/shared_draw_resources.hpp>
#include <vdr/renderer/tweakers/tweaker_support.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/util/transform_state.hpp>

namespace vdr {

void HeatmapTextureLayerTweaker::execute(LayerGroupBase& group, const FrameDrawContext& frame) {
    if (group.getDrawableCount() == 0 || !evaluatedProperties)
        return;
    const auto& paint = static_cast<const style::HeatmapLayerProperties&>(*evaluatedProperties).evaluated;
    // No buffer is cached here, so the flag has nothing to guard and is just cleared.
    propertiesChanged = false;

    // Before the renderer made its static resources the viewport is the surface.
    const Size size = frame.staticData ? frame.staticData->backendSize : frame.state.getSize();
    mat4 projection;
    // Pixel y grows downward: on an 800 by 600 surface (0, 0) maps to (-1, 1) and (800, 600) to
    // (1, -1).
    orthoMat4(projection, 0, size.width, size.height, 0, -1, 1);
    const HeatmapTexturePropsUBO block{toFloatMatrix(projection), paint.heatmapOpacity, 0, 0, 0};
    group.getUniformBuffers().createOrUpdate(3, block, frame.context);
}

}  // namespace vdr
