#pragma once

#include <vdr/renderer/render_layer.hpp>

#include <map>
#include <memory>
#include <string>

namespace vdr {

// The properties a rendered-feature query widens its search by: the render
// layer's, as evaluated for the frame on screen, since a paint change (a
// wider line, a translation) reaches the layer without a new layout; the
// bucket's own from its layout only when the layer has none of that type.
// Null when the bucket does not serve the layer.
template <class Properties>
const Properties* queriedProperties(const RenderLayerBase& layer,
                                    const std::map<std::string, std::shared_ptr<const Properties>>& own) {
    const auto it = own.find(layer.baseImpl->id);
    if (it == own.end())
        return nullptr;
    if (const auto* render = dynamic_cast<const RenderLayer*>(&layer))
        if (const auto* current = dynamic_cast<const Properties*>(render->getEvaluatedProperties().get()))
            return current;
    return it->second.get();
}

}  // namespace vdr
