#pragma once

#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/line_layer_impl.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <array>
#include <memory>
#include <vector>

namespace vdr {
namespace gfx {
class ShaderGroup;
class Texture2D;
}  // namespace gfx
namespace style {
class LineLayerProperties;
}  // namespace style

// The render side of a line layer: one drawable per tile, plain, with a
// gradient ramp, with a pattern or dashed. Render thread only.
class RenderLineLayer final
    : public PaintedRenderLayer<RenderLineLayer, style::LineLayer::Impl, style::LineLayerProperties> {
public:
    explicit RenderLineLayer(Immutable<style::Layer::Impl> impl);
    ~RenderLineLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isCrossfading() const override;
    bool intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                           const TransformState& transformState, float pixelsToTileUnits, const mat4& positionMatrix,
                           const PropertyMap& featureState) const override;
    void prepare(const LayerPrepareParameters& parameters) override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

    const PremultipliedRgbaImage& getColorRamp() const { return colorRamp; }
    const std::shared_ptr<gfx::Texture2D>& getGradientTexture() const { return gradientTexture; }

private:
    friend PaintedRenderLayer<RenderLineLayer, style::LineLayer::Impl, style::LineLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);

    style::AnimatedProperty<float> blur;
    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<std::vector<float>> dasharray;
    style::AnimatedProperty<float> floorwidth;
    style::AnimatedProperty<float> gapWidth;
    style::AnimatedProperty<float> offset;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<style::ResolvedImage> pattern;
    style::AnimatedProperty<std::array<float, 2>> translate;
    style::AnimatedProperty<style::TranslateAnchorType> translateAnchor;
    style::AnimatedProperty<float> width;

    PremultipliedRgbaImage colorRamp;
    std::shared_ptr<gfx::Texture2D> gradientTexture;
    // Plain, gradient, pattern and dashed, in the order of the line kinds.
    std::array<std::shared_ptr<gfx::ShaderGroup>, 4> shaderGroups;
};

}  // namespace vdr
