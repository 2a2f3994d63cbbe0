#include <vdr/renderer/layers/layer_makers_e.hpp>

#include <vdr/renderer/layers/register_render_layer.hpp>
#include <vdr/renderer/layers/render_line_layer.hpp>

#include <memory>
#include <mutex>

namespace vdr {

// Only the render layer: the line bucket and layout are registered apart.
void registerLineLayerMakers() {
    // Once only, so that makers a caller put in place later stay.
    static std::once_flag once;
    std::call_once(once, [] { registerRenderLayer<RenderLineLayer>("line"); });
}

}  // namespace vdr
