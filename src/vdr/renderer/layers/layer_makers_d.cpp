#include <vdr/renderer/layers/layer_makers_d.hpp>

#include <vdr/renderer/layers/render_custom_drawable_layer.hpp>
#include <vdr/renderer/layers/render_custom_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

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

void registerLayerMakersD() {
    registerRenderLayer<RenderCustomLayer>("custom");
    registerRenderLayer<RenderCustomDrawableLayer>("custom-drawable");
}

namespace {
const bool registered = (registerLayerMakersD(), true);
}  // namespace

}  // namespace vdr
