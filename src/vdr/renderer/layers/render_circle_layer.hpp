/*
 * Declares a circle layer that keeps its paint as animated members and leaves their transitions to
 * its base. The base reaches those members through visitPaint, and evaluate() samples them into
 * the snapshot that hit tests and drawing use.
 */
#pragma once

#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/circle_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <array>
#include <memory>

namespace vdr {
namespace gfx {
class ShaderGroup;
}  // namespace gfx
namespace style {
// Incomplete here, yet the base's properties() casts to it, so a file that calls properties() must
// include the generated properties header as well.
class CircleLayerProperties;
}  // namespace style

// The render side of a circle layer: one drawable per tile of screen-facing
// quads, and hit tests of the circles with their strokes.
class RenderCircleLayer final
    : public PaintedRenderLayer<RenderCircleLayer, style::CircleLayer::Impl, style::CircleLayerProperties> {
public:
    explicit RenderCircleLayer(Immutable<style::Layer::Impl> impl);
    ~RenderCircleLayer() override;

    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    // The circle paint holds no images, so there is nothing to fade between.
    bool isCrossfading() const override { return false; }
    bool intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                           const TransformState& transformState, float pixelsToTileUnits, const mat4& positionMatrix,
                           const PropertyMap& featureState) const override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    // The base calls visitPaint, which is private to this class.
    friend PaintedRenderLayer<RenderCircleLayer, style::CircleLayer::Impl, style::CircleLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);

    // These carry the state of running transitions from frame to frame; a new one also needs a
    // line in visitPaint and one in evaluate().
    style::AnimatedProperty<float> blur;
    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<style::AlignmentType> pitchAlignment;
    style::AnimatedProperty<style::CirclePitchScaleType> pitchScale;
    style::AnimatedProperty<float> radius;
    style::AnimatedProperty<Color> strokeColor;
    style::AnimatedProperty<float> strokeOpacity;
    style::AnimatedProperty<float> strokeWidth;
    style::AnimatedProperty<std::array<float, 2>> translate;
    style::AnimatedProperty<style::TranslateAnchorType> translateAnchor;

    // Null until update() first finds it. The whole group is kept rather than one shader, because
    // tiles may differ in which properties come as attributes.
    std::shared_ptr<gfx::ShaderGroup> circleShaderGroup;
};

}  // namespace vdr
