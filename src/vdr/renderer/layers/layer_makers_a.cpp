#include <vdr/renderer/layers/layer_makers_a.hpp>

#include <vdr/renderer/layers/render_background_layer.hpp>
#include <vdr/renderer/layers/render_circle_layer.hpp>
#include <vdr/renderer/layers/render_fill_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>
#include <mutex>

namespace vdr {

namespace {

template <typename Layer>
void registerRenderLayer(const char* type) {
    style::RenderMakers makers;
    makers.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
        return std::make_unique<Layer>(std::move(impl));
    };
    style::LayerRegistry::get().setRenderMakers(type, std::move(makers));
}

}  // namespace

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
