#pragma once

#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <array>
#include <memory>

namespace vdr {
namespace gfx {
class ShaderGroup;
}  // namespace gfx
namespace style {
class FillExtrusionLayerProperties;
}  // namespace style

// The render side of a fill-extrusion layer: per tile a colour drawable, after
// a depth-only one when the extrusions are translucent or patterned, both drawn
// with the 3D depth range. Render thread only.
class RenderFillExtrusionLayer final
    : public PaintedRenderLayer<RenderFillExtrusionLayer, style::FillExtrusionLayer::Impl,
                                style::FillExtrusionLayerProperties> {
public:
    explicit RenderFillExtrusionLayer(Immutable<style::Layer::Impl> impl);
    ~RenderFillExtrusionLayer() override;

    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isCrossfading() const override;
    bool needs3DPass() const override { return true; }
    bool intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                           const TransformState& transformState, float pixelsToTileUnits, const mat4& positionMatrix,
                           const PropertyMap& featureState) const override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    friend PaintedRenderLayer<RenderFillExtrusionLayer, style::FillExtrusionLayer::Impl,
                              style::FillExtrusionLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);

    style::AnimatedProperty<float> base;
    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<float> height;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<style::ResolvedImage> pattern;
    style::AnimatedProperty<std::array<float, 2>> translate;
    style::AnimatedProperty<style::TranslateAnchorType> translateAnchor;
    style::AnimatedProperty<bool> verticalGradient;

    std::shared_ptr<gfx::ShaderGroup> extrusionShaderGroup;
    std::shared_ptr<gfx::ShaderGroup> extrusionPatternShaderGroup;
    // Whether the layer's drawables were built with a depth pass, for a translucent or patterned layer.
    bool builtWithDepthPass = false;
};

}  // namespace vdr
