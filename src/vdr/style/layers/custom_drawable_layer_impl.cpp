/*
 * Stores the application's shared delegate in the layer's data and reports the same type record
 * that the factory for custom-drawable layers returns.
 */
#include <vdr/style/layers/custom_drawable_layer_impl.hpp>

#include <vdr/style/layers/layer_factories.hpp>

namespace vdr::style {

CustomDrawableLayerImpl::CustomDrawableLayerImpl(std::string id_, std::shared_ptr<CustomDrawableDelegate> delegate_)
    : Layer::Impl(std::move(id_), std::string()), delegate(std::move(delegate_)) {}

const LayerTypeInfo* CustomDrawableLayerImpl::getTypeInfo() const noexcept {
    return customDrawableLayerTypeInfo();
}

}  // namespace vdr::style
