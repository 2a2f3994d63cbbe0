/*
 * Registers makers with the one shared layer registry, has it build render layers from style layer
 * data, and checks the concrete type and the id that come out. Raster layers need a single
 * registration. Symbol layers need two that add to the same factory's makers, so neither may wipe
 * out what the other has set.
 */
#include <vdr/renderer/buckets/symbol_makers.hpp>
#include <vdr/renderer/layers/layer_makers_b.hpp>
#include <vdr/renderer/layers/layer_makers_f.hpp>
#include <vdr/renderer/layers/render_raster_layer.hpp>
#include <vdr/renderer/layers/render_symbol_layer.hpp>
#include <vdr/style/layer_registry.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vdr;

TEST(RenderLayerRegistration, TheRegistryMakesRasterRenderLayers) {
    registerRasterLayerMakers();
    Immutable<style::RasterLayer::Impl> impl = makeMutable<style::RasterLayer::Impl>("raster", "tiles");
    auto made = style::LayerRegistry::get().createRenderLayer(impl);
    // Stops the test on a wrong type, which is what makes the static_cast on the next line valid.
    ASSERT_NE(dynamic_cast<RenderRasterLayer*>(made.get()), nullptr);
    EXPECT_EQ(static_cast<RenderRasterLayer&>(*made).layerId(), "raster");
}

// The symbol type's layout and render layer come from two registrations, in either order.
TEST(RenderLayerRegistration, SymbolLayersGetTheirRenderLayerBesideTheirLayout) {
    // Both rounds use the same registry, so the second also registers over makers that are already
    // there.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            registerLayerMakersF();
            registerSymbolMakers();
        } else {
            registerSymbolMakers();
            registerLayerMakersF();
        }
        Immutable<style::SymbolLayer::Impl> impl = makeMutable<style::SymbolLayer::Impl>("labels", "tiles");
        auto made = style::LayerRegistry::get().createRenderLayer(impl);
        ASSERT_NE(dynamic_cast<RenderSymbolLayer*>(made.get()), nullptr);
        EXPECT_EQ(static_cast<RenderSymbolLayer&>(*made).layerId(), "labels");
        const auto makers = style::LayerRegistry::get().getFactoryByName("symbol")->renderMakers();
        ASSERT_TRUE(makers);
        EXPECT_TRUE(makers->layout) << "the layout maker survives the render layer's registration";
        EXPECT_TRUE(makers->renderLayer);
    }
}

}  // namespace
