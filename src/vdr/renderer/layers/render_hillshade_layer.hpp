/*
 * Declares what a hillshade layer keeps from one frame to the next: its animated paint values, two
 * shaders, one shared quad and the list of render targets. The six paint values and their declared
 * counterparts are walked as pairs by visitPaint. The targets are held by shared pointers, and
 * both removeRenderTargets and the layer-change overrides take a change request list.
 */
#pragma once

#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/hillshade_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vdr {
namespace gfx {
class CompiledShader;
}  // namespace gfx
namespace style {
class HillshadeLayerProperties;
}  // namespace style
class HillshadePrepareLayerTweaker;
class RenderTarget;

// The render side of a hillshade layer: each new elevation tile is turned into
// slopes once, in a target of its own, and every frame its quads are shaded
// from that target's texture.
class RenderHillshadeLayer final
    : public PaintedRenderLayer<RenderHillshadeLayer, style::HillshadeLayer::Impl, style::HillshadeLayerProperties> {
public:
    explicit RenderHillshadeLayer(Immutable<style::Layer::Impl> impl);
    ~RenderHillshadeLayer() override;

    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    // No image or dash array is among the paint values below, so there is no crossfade between two
    // of them to wait for.
    bool isCrossfading() const override { return false; }
    void prepare(const LayerPrepareParameters& parameters) override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;
    void onLayerChanged(const style::TransitionParameters& parameters,
                        const std::shared_ptr<const style::Layer::Impl>& impl,
                        UniqueChangeRequestVec& changes) override;
    void onLayerRemoved(UniqueChangeRequestVec& changes) override;
    void setWillRender(bool render, UniqueChangeRequestVec& changes) override;

    std::uint8_t getMaxZoom() const { return maxzoom; }
    // Hands out the layer's own list by reference: it shows later changes and must not outlive the
    // layer. Copy a shared_ptr to hold on to one target.
    const std::vector<std::shared_ptr<RenderTarget>>& getActiveRenderTargets() const { return activeRenderTargets; }

private:
    // visitPaint is private, so the base needs this friendship to reach it in the class it is
    // instantiated with.
    friend PaintedRenderLayer<RenderHillshadeLayer, style::HillshadeLayer::Impl, style::HillshadeLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);
    void removeRenderTargets(UniqueChangeRequestVec& changes);

    // A paint value added to this group needs its own line in visitPaint too.
    style::AnimatedProperty<Color> accentColor;
    style::AnimatedProperty<float> exaggeration;
    style::AnimatedProperty<Color> highlightColor;
    style::AnimatedProperty<style::HillshadeIlluminationAnchorType> illuminationAnchor;
    style::AnimatedProperty<float> illuminationDirection;
    style::AnimatedProperty<Color> shadowColor;

    std::uint8_t maxzoom = 15;
    std::shared_ptr<gfx::CompiledShader> hillshadePrepareShader;
    std::shared_ptr<gfx::CompiledShader> hillshadeShader;
    std::vector<std::shared_ptr<RenderTarget>> activeRenderTargets;
    std::shared_ptr<HillshadeVertexVector> tileQuadVertices;
    std::shared_ptr<HillshadePrepareLayerTweaker> prepareLayerTweaker;
};

}  // namespace vdr
