#pragma once

#include <vdr/renderer/layers/held_impl.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/style/layer_properties.hpp>
#include <vdr/style/layers/generated/background_layer_impl.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/immutable.hpp>

#include <memory>

namespace vdr {
namespace gfx {
class CompiledShader;
}  // namespace gfx
namespace style {
class BackgroundLayerProperties;
}  // namespace style

// A colour or a repeated pattern over the whole map: one drawable per tile of
// the camera's own cover, no source and no buckets.
class RenderBackgroundLayer final : public RenderLayer {
public:
    explicit RenderBackgroundLayer(Immutable<style::Layer::Impl> impl);
    ~RenderBackgroundLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isTransitioning() const override;
    bool isCrossfading() const override;
    void prepare(const LayerPrepareParameters& parameters) override;
    std::optional<Color> solidBackgroundColor() const override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);
    const style::BackgroundLayerProperties& properties() const;
    // The layer's Impl as the snapshots hold it; a copy once the layer changed.

    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<style::ResolvedImage> pattern;
    std::shared_ptr<gfx::CompiledShader> backgroundShader;
    std::shared_ptr<gfx::CompiledShader> backgroundPatternShader;
    HeldImpl<style::BackgroundLayer::Impl> heldImpl;
};

}  // namespace vdr
