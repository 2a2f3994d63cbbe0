#pragma once

#include <vdr/style/layer_registry.hpp>

namespace vdr::style {

// The type records of the types whose layers are made only through the API
// or by the render side.
const LayerTypeInfo* customLayerTypeInfo() noexcept;
const LayerTypeInfo* locationIndicatorLayerTypeInfo() noexcept;
const LayerTypeInfo* customDrawableLayerTypeInfo() noexcept;

// Registers the twelve built-in factories in their fixed order.
void registerBuiltInLayerTypes(LayerRegistry& registry);

}  // namespace vdr::style
