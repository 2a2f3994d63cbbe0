#pragma once

#include <vdr/style/layer.hpp>

#include <memory>
#include <string>

namespace vdr {

struct CustomDrawableToolkit;

namespace style {

// Application code that builds ordinary engine drawables for a layer of type
// "custom-drawable", once per frame, through the toolkit the render layer hands
// it. Called on the render thread only: initialize when a render layer starts
// using it, update each frame, deinitialize when the render layer lets go of it.
class CustomDrawableDelegate {
public:
    virtual ~CustomDrawableDelegate() = default;
    virtual void initialize() = 0;
    virtual void update(CustomDrawableToolkit& toolkit) = 0;
    virtual void deinitialize() = 0;
};

// The style-side data of a custom-drawable layer: the base fields and the
// delegate, shared by every copy. Immutable once shared.
class CustomDrawableLayerImpl final : public Layer::Impl {
public:
    CustomDrawableLayerImpl(std::string id_, std::shared_ptr<CustomDrawableDelegate> delegate_);
    CustomDrawableLayerImpl(const CustomDrawableLayerImpl&) = default;

    bool hasLayoutDifference(const Layer::Impl& other) const override { return false; }
    void stringifyLayout(LayoutJsonWriter& writer) const override {}
    const LayerTypeInfo* getTypeInfo() const noexcept override;

    std::shared_ptr<CustomDrawableDelegate> delegate;
};

}  // namespace style
}  // namespace vdr
