#include <vdr/renderer/layers/layer_makers_b.hpp>

#include <vdr/renderer/layers/render_raster_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

// Only the render layers: the buckets and layouts of these types are registered apart.
void registerRasterLayerMakers() {
    style::RenderMakers raster;
    raster.renderLayer = [](Immutable<style::Layer::Impl> impl) -> std::unique_ptr<RenderLayerBase> {
        return std::make_unique<RenderRasterLayer>(staticImmutableCast<style::RasterLayer::Impl>(impl));
    };
    style::LayerRegistry::get().setRenderMakers("raster", std::move(raster));
}

}  // namespace vdr
