/*
 * Wraps a delegate supplied by the application in a layer that has no properties to read or set.
 * The delegate arrives in a unique pointer but is kept in a shared one, because mutableBaseImpl
 * copies the Impl and all the copies must refer to the same delegate.
 */
#include <vdr/style/layers/custom_layer.hpp>

#include <vdr/style/layers/custom_layer_delegate.hpp>
#include <vdr/style/layers/layer_factories.hpp>

namespace vdr::style {

CustomLayer::Impl::Impl(std::string id_, std::shared_ptr<CustomLayerDelegate> delegate_)
    : Layer::Impl(std::move(id_), std::string()), delegate(std::move(delegate_)) {}

const LayerTypeInfo* CustomLayer::Impl::getTypeInfo() const noexcept {
    return customLayerTypeInfo();
}

CustomLayer::CustomLayer(const std::string& layerID, std::unique_ptr<CustomLayerDelegate> delegate)
    : Layer(makeMutable<Impl>(layerID, std::shared_ptr<CustomLayerDelegate>(std::move(delegate)))) {}

CustomLayer::~CustomLayer() {
    // Done in this destructor's body, which runs before the base destructor, while the object is
    // still a complete CustomLayer.
    weakFactory.invalidate();
}

const CustomLayer::Impl& CustomLayer::layerImpl() const {
    // The constructor gives the base an Impl of this type and mutableBaseImpl copies it as the
    // same type, so the cast needs no check.
    return static_cast<const Impl&>(*baseImpl);
}

StyleProperty CustomLayer::getProperty(const std::string&) const {
    return {};
}

std::unique_ptr<Layer> CustomLayer::cloneRef(const std::string&) const {
    return nullptr;
}

Mutable<Layer::Impl> CustomLayer::mutableBaseImpl() const {
    return makeMutable<Impl>(layerImpl());
}

std::optional<conversion::ConversionError> CustomLayer::setPropertyInternal(const std::string&,
                                                                            const conversion::ConvertibleValue&) {
    return conversion::ConversionError{"layer doesn't support this property"};
}

}  // namespace vdr::style
