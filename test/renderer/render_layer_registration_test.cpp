#include <vdr/renderer/layers/layer_makers_b.hpp>
#include <vdr/renderer/layers/render_raster_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vdr;

TEST(RenderLayerRegistration, TheRegistryMakesRasterRenderLayers) {
    registerRasterLayerMakers();
    Immutable<style::RasterLayer::Impl> impl = makeMutable<style::RasterLayer::Impl>("raster", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(impl);
    ASSERT_NE(dynamic_cast<RenderRasterLayer*>(made.get()), nullptr);
    EXPECT_EQ(static_cast<RenderRasterLayer&>(*made).layerId(), "raster");
}

}  // namespace
