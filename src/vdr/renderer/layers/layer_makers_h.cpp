#include <vdr/renderer/layers/layer_makers_h.hpp>

#include <vdr/renderer/layers/render_fill_extrusion_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>
#include <mutex>

namespace vdr {

// Only the render layer: the fill-extrusion bucket and layout are registered apart.
void registerFillExtrusionLayerMakers() {
    // Once only, so that makers a caller put in place later stay.
    static std::once_flag once;
    std::call_once(once, [] {
        style::RenderMakers extrusion;
        extrusion.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
            return std::make_unique<RenderFillExtrusionLayer>(std::move(impl));
        };
        style::LayerRegistry::get().setRenderMakers("fill-extrusion", std::move(extrusion));
    });
}

}  // namespace vdr
