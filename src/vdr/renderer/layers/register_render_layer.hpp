#pragma once

#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

// Registers the render layer of one style layer type.
template <typename Layer>
void registerRenderLayer(const char* type) {
    style::RenderMakers makers;
    makers.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
        return std::make_unique<Layer>(std::move(impl));
    };
    style::LayerRegistry::get().setRenderMakers(type, std::move(makers));
}

}  // namespace vdr
