#include <vdr/renderer/layers/layer_makers_e.hpp>

#include <vdr/renderer/layers/render_line_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>
#include <mutex>

namespace vdr {

// Only the render layer: the line bucket and layout are registered apart.
void registerLineLayerMakers() {
    // Once only, so that makers a caller put in place later stay.
    static std::once_flag once;
    std::call_once(once, [] {
        style::RenderMakers line;
        line.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
            return std::make_unique<RenderLineLayer>(std::move(impl));
        };
        style::LayerRegistry::get().setRenderMakers("line", std::move(line));
    });
}

}  // namespace vdr
