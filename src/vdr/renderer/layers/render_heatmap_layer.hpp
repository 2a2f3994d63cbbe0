/*
 * Holds what a heatmap layer carries from one update to the next: animated paint values, the ramp
 * image, the offscreen target and the shaders, quad data and tweaker that are made on first need.
 * transition and evaluate refresh the inputs, and update turns them into drawables, ending in
 * buildComposite. The overridden clear methods also reach the drawables inside the target, which
 * layerGroup does not hold.
 */
#pragma once

#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/heatmap_layer_impl.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <memory>

namespace vdr {
namespace gfx {
class CompiledShader;
class ShaderGroup;
}  // namespace gfx
namespace style {
class HeatmapLayerProperties;
}  // namespace style
class HeatmapTextureLayerTweaker;
class RenderTarget;

// The render side of a heatmap layer: per tile, additive Gaussian kernels into
// a half-resolution float target; then one full-screen quad colours that
// density through the layer's ramp. Render thread only.
class RenderHeatmapLayer final
    : public PaintedRenderLayer<RenderHeatmapLayer, style::HeatmapLayer::Impl, style::HeatmapLayerProperties> {
public:
    // Number of density steps in the ramp image, which is this wide and one pixel high.
    static constexpr std::uint32_t rampWidth = 256;

    explicit RenderHeatmapLayer(Immutable<style::Layer::Impl> impl);
    ~RenderHeatmapLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isCrossfading() const override { return false; }
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;
    void onLayerChanged(const style::TransitionParameters& parameters,
                        const std::shared_ptr<const style::Layer::Impl>& impl,
                        UniqueChangeRequestVec& changes) override;
    void onLayerRemoved(UniqueChangeRequestVec& changes) override;
    void setWillRender(bool render, UniqueChangeRequestVec& changes) override;
    std::size_t clearAllDrawables() override;
    std::size_t clearTileDrawables(RenderPass pass, const OverscaledTileID& id) override;

    const PremultipliedRgbaImage& getColorRamp() const { return colorRamp; }
    const std::shared_ptr<RenderTarget>& getRenderTarget() const { return renderTarget; }
    const std::shared_ptr<HeatmapTextureLayerTweaker>& getTextureLayerTweaker() const { return textureLayerTweaker; }

private:
    // Lets the base template call the private visitPaint.
    friend PaintedRenderLayer<RenderHeatmapLayer, style::HeatmapLayer::Impl, style::HeatmapLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);
    // Null until update has made the target.
    std::shared_ptr<LayerGroupBase> offscreenGroup() const;
    // Last step of update; replaces the composite group's drawables.
    void buildComposite(gfx::Context& context);

    // These four are the inputs over time; their results for the current moment are in the
    // evaluated properties, and drawing code should read those.
    style::AnimatedProperty<float> intensity;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<float> radius;
    style::AnimatedProperty<float> weight;
    // Written by transition and uploaded as a new texture by each buildComposite.
    PremultipliedRgbaImage colorRamp;
    // Filled once from the shared draw resources and then reused, as the quad does not change with
    // the viewport.
    gfx::SegmentVector textureSegments;
    // A group and not one shader, because the variant depends on whether weight and radius are
    // constant.
    std::shared_ptr<gfx::ShaderGroup> heatmapShaderGroup;
    std::shared_ptr<gfx::CompiledShader> heatmapTextureShader;
    // Made by the first update that has tiles and replaced when the halved viewport size changes.
    // Any replacement has to be matched by change requests, or the scene would go on drawing the
    // old target.
    std::shared_ptr<RenderTarget> renderTarget;
    std::shared_ptr<gfx::VertexVector2S> textureVertices;
    // Separate from the base class's layerTweaker, which serves the density drawables. It is reset
    // when the layer changes and made again by update.
    std::shared_ptr<HeatmapTextureLayerTweaker> textureLayerTweaker;
};

}  // namespace vdr
