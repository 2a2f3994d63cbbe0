#include <vdr/renderer/layers/layer_makers_a.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_background_layer.hpp>
#include <vdr/renderer/layers/render_circle_layer.hpp>
#include <vdr/renderer/layers/render_fill_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>
#include <mutex>

namespace vdr {

void registerLayerMakersA() {
    // Once only, so that makers a caller put in place later stay.
    static std::once_flag once;
    std::call_once(once, [] {
        registerRenderLayer<RenderBackgroundLayer>("background");
        registerRenderLayer<RenderFillLayer>("fill");
        registerRenderLayer<RenderCircleLayer>("circle");
    });
}

namespace {
const bool registered = (registerLayerMakersA(), true);
}  // namespace

}  // namespace vdr
