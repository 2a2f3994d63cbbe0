#include <vdr/renderer/layers/layer_makers_h.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_fill_extrusion_layer.hpp>

#include <memory>
#include <mutex>

namespace vdr {

// Only the render layer: the fill-extrusion bucket and layout are registered apart.
void registerFillExtrusionLayerMakers() {
    // Once only, so that makers a caller put in place later stay.
    static std::once_flag once;
    std::call_once(once, [] { registerRenderLayer<RenderFillExtrusionLayer>("fill-extrusion"); });
}

}  // namespace vdr
