/*
 * Links the custom and custom-drawable types to their render layer classes; the constant at the
 * end makes the call during static initialisation, so no caller is needed.
 */
#include <vdr/renderer/layers/layer_makers_d.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_custom_drawable_layer.hpp>
#include <vdr/renderer/layers/render_custom_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersD() {
    registerRenderLayer<RenderCustomLayer>("custom");
    registerRenderLayer<RenderCustomDrawableLayer>("custom-drawable");
}

namespace {
const bool registered = (registerLayerMakersD(), true);
}  // namespace

}  // namespace vdr
