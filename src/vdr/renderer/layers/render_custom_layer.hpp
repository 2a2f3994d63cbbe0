#pragma once

#include <vdr/renderer/render_layer.hpp>

#include <memory>

namespace vdr {

namespace style {
class CustomLayerDelegate;
}  // namespace style

// The render side of a custom layer: one drawable without geometry whose
// tweaker lets the layer's delegate draw in the translucent pass. Keeps the
// delegate's calls in their order: initialize, render per frame, and at the
// end deinitialize, or contextLost once the context is gone.
class RenderCustomLayer final : public RenderLayer {
public:
    explicit RenderCustomLayer(Immutable<style::Layer::Impl> impl);
    ~RenderCustomLayer() override;

    void transition(const style::TransitionParameters&) override {}
    void evaluate(const style::PropertyEvaluationParameters&) override;
    bool isTransitioning() const override { return false; }
    bool isCrossfading() const override { return false; }
    // No render tiles: the layer has no source.
    void prepare(const LayerPrepareParameters&) override {}
    void onContextLost() override { contextLost = true; }
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    const std::shared_ptr<style::CustomLayerDelegate>& implDelegate() const;

    bool contextLost = false;
    std::shared_ptr<style::CustomLayerDelegate> delegate;
};

}  // namespace vdr
