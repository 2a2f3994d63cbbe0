/*
 * Registers one set of layer makers with the layer registry and checks that a hillshade layer's
 * implementation object then yields a render layer of the hillshade type.
 */
#include <vdr/renderer/layers/layer_makers_c.hpp>
#include <vdr/renderer/layers/render_hillshade_layer.hpp>
#include <vdr/style/layer_registry.hpp>
#include <vdr/style/layers/generated/hillshade_layer.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vdr;
using style::HillshadeLayer;

TEST(HillshadeLayer, TheRegistryMakesItsRenderLayer) {
    registerLayerMakersC();
    HillshadeLayer layer("h", "dem");
    auto made = style::LayerRegistry::get().createRenderLayer(layer.impl());
    EXPECT_NE(dynamic_cast<RenderHillshadeLayer*>(made.get()), nullptr);
}

}  // namespace
