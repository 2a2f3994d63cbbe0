#pragma once

#include <vdr/style/layer.hpp>

#include <memory>
#include <string>

namespace vdr::style {

class CustomLayerDelegate;

// A layer drawn by the embedding application's delegate at its place in the
// layer order. Made only through the API, never from a style document, and
// never cloned. Map thread only, like every layer.
class CustomLayer final : public Layer {
public:
    class Impl;

    CustomLayer(const std::string& layerID, std::unique_ptr<CustomLayerDelegate> delegate);
    ~CustomLayer() override;

    // Always null: the layer has no properties of its own.
    StyleProperty getProperty(const std::string& name) const override;
    // Null: a delegate cannot be duplicated.
    std::unique_ptr<Layer> cloneRef(const std::string& id) const override;

    const Impl& layerImpl() const;

protected:
    Mutable<Layer::Impl> mutableBaseImpl() const override;
    std::optional<conversion::ConversionError> setPropertyInternal(const std::string& name,
                                                                   const conversion::ConvertibleValue& value) override;
};

// Copies share the delegate. Immutable once a layer holds it.
class CustomLayer::Impl final : public Layer::Impl {
public:
    Impl(std::string id_, std::shared_ptr<CustomLayerDelegate> delegate_);
    Impl(const Impl&) = default;

    bool hasLayoutDifference(const Layer::Impl& other) const override { return false; }
    void stringifyLayout(LayoutJsonWriter& writer) const override {}
    const LayerTypeInfo* getTypeInfo() const noexcept override;

    std::shared_ptr<CustomLayerDelegate> delegate;
};

}  // namespace vdr::style
