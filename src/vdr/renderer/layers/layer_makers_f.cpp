#include <vdr/renderer/layers/layer_makers_f.hpp>

#include <vdr/renderer/layers/render_symbol_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

void registerLayerMakersF() {
    style::RenderMakers makers;
    makers.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
        return std::make_unique<RenderSymbolLayer>(std::move(impl));
    };
    style::LayerRegistry::get().setRenderMakers("symbol", std::move(makers));
}

}  // namespace vdr
