#pragma once

#include <vdr/renderer/render_layer.hpp>

#include <memory>

namespace vdr {

namespace style {
class CustomDrawableDelegate;
}  // namespace style

// The render side of a custom-drawable layer: each frame its delegate builds
// drawables into the layer's tile layer group through a toolkit.
class RenderCustomDrawableLayer final : public RenderLayer {
public:
    explicit RenderCustomDrawableLayer(Immutable<style::Layer::Impl> impl);
    ~RenderCustomDrawableLayer() override;

    void transition(const style::TransitionParameters&) override {}
    void evaluate(const style::PropertyEvaluationParameters&) override;
    bool isTransitioning() const override { return false; }
    bool isCrossfading() const override { return false; }
    void prepare(const LayerPrepareParameters&) override {}
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    const std::shared_ptr<style::CustomDrawableDelegate>& implDelegate() const;

    std::shared_ptr<style::CustomDrawableDelegate> delegate;
};

}  // namespace vdr
