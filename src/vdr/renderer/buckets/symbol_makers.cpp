/*
 * Hooks symbol layers into the style registry: a static initializer runs the registration at load,
 * installing the bucket maker and a layout factory for the "symbol" type.
 */
#include <vdr/renderer/buckets/symbol_makers.hpp>

#include <vdr/layout/symbol_layout.hpp>
#include <vdr/renderer/buckets/symbol_bucket_builder.hpp>
#include <vdr/style/bucket_parameters.hpp>
#include <vdr/style/layer_registry.hpp>

#include <memory>

namespace vdr {

void registerSymbolMakers() {
    registerSymbolBucketMaker();
    style::RenderMakers makers;
    makers.layout = [](const LayoutParameters& parameters, std::unique_ptr<TileDataLayer> sourceLayer,
                       const LayerPropertyGroup& group) -> std::unique_ptr<BucketLayout> {
        return std::make_unique<SymbolLayout>(parameters.bucketParameters, group, std::move(sourceLayer), parameters);
    };
    // Only the layout: the symbol render layer registers its own maker.
    style::LayerRegistry::get().setRenderMakers("symbol", std::move(makers));
}

namespace {
// The comma expression drops the void result and yields true, so the call can initialize a
// constant.
const bool registered = (registerSymbolMakers(), true);
}  // namespace

}  // namespace vdr
