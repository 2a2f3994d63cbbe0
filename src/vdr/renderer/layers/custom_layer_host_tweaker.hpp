#pragma once

#include <vdr/renderer/drawable_tweaker.hpp>

#include <memory>

namespace vdr {

namespace style {
class CustomLayerDelegate;
}  // namespace style

// Lets a custom layer's delegate draw when the layer's drawable comes up in
// the translucent pass, and puts the graphics state back for whatever draws next.
class CustomLayerHostTweaker final : public DrawableTweaker {
public:
    explicit CustomLayerHostTweaker(std::shared_ptr<style::CustomLayerDelegate> delegate_)
        : delegate(std::move(delegate_)) {}

    void init(gfx::Drawable&) override {}
    void execute(gfx::Drawable& drawable, FrameDrawContext& frame) override;

private:
    std::shared_ptr<style::CustomLayerDelegate> delegate;
};

}  // namespace vdr
