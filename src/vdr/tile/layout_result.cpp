/*
 * Gives atlas regions back when a parse result is destroyed, and finds a layer's render data by
 * id, refusing an entry whose layer type differs.
 */
#include <vdr/tile/layout_result.hpp>

#include <vdr/style/layer_properties.hpp>
#include <vdr/tile/feature_index.hpp>

namespace vdr {

LayoutResult::~LayoutResult() {
    if (textureAtlas) {
        textureAtlas->removeTextures(glyphAtlas.handles, glyphAtlas.texture);
        textureAtlas->removeTextures(iconAtlas.handles, iconAtlas.texture);
    }
}

const LayerRenderData* LayoutResult::getLayerRenderData(const style::Layer::Impl& impl) const {
    const LayerRenderData* entry = layerRenderData.find(impl.id);
    // An entry without properties also counts as missing, because its type cannot be compared.
    if (!entry || !entry->layerProperties || entry->layerProperties->baseImpl->getTypeInfo() != impl.getTypeInfo()) {
        return nullptr;
    }
    return entry;
}

LayerRenderData* LayoutResult::getLayerRenderData(const style::Layer::Impl& impl) {
    return const_cast<LayerRenderData*>(static_cast<const LayoutResult&>(*this).getLayerRenderData(impl));
}

}  // namespace vdr
