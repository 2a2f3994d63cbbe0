#pragma once

#include <vdr/renderer/layers/painted_render_layer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/style/layers/generated/fill_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <array>
#include <map>
#include <memory>

namespace vdr {
class LayerPropertySnapshot;
namespace gfx {
class ShaderGroup;
}  // namespace gfx
namespace style {
class FillLayerProperties;
}  // namespace style

// The render side of a fill layer: per tile an interior drawable and, with
// antialiasing, an outline drawable, plain or with a pattern.
class RenderFillLayer final
    : public PaintedRenderLayer<RenderFillLayer, style::FillLayer::Impl, style::FillLayerProperties> {
public:
    explicit RenderFillLayer(Immutable<style::Layer::Impl> impl);
    ~RenderFillLayer() override;

    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isCrossfading() const override;
    bool intersectsFeature(const TilePointList& queryGeometry, const TileDataFeature& feature, float zoom,
                           const TransformState& transformState, float pixelsToTileUnits, const mat4& positionMatrix,
                           const PropertyMap& featureState) const override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;

private:
    friend PaintedRenderLayer<RenderFillLayer, style::FillLayer::Impl, style::FillLayerProperties>;

    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);

    style::AnimatedProperty<bool> antialias;
    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<float> opacity;
    style::AnimatedProperty<Color> outlineColor;
    style::AnimatedProperty<style::ResolvedImage> pattern;
    style::AnimatedProperty<std::array<float, 2>> translate;
    style::AnimatedProperty<style::TranslateAnchorType> translateAnchor;

    std::shared_ptr<gfx::ShaderGroup> fillShaderGroup;
    std::shared_ptr<gfx::ShaderGroup> outlineShaderGroup;
    std::shared_ptr<gfx::ShaderGroup> patternShaderGroup;
    std::shared_ptr<gfx::ShaderGroup> outlinePatternShaderGroup;
    // Per tile, the properties its drawables' attributes were last bound with; held, so that a new snapshot
    // never shares the address of a freed one.
    std::map<OverscaledTileID, std::shared_ptr<const LayerPropertySnapshot>> attributesBoundFor;
};

}  // namespace vdr
