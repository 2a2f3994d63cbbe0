#pragma once

#include <vdr/renderer/layers/held_impl.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/symbol_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vdr {

class CollisionLayerTweaker;
class SymbolBucket;
class TileLayerGroup;
struct SymbolPaintBinderGroup;
namespace gfx {
class DrawableBuilder;
class ShaderGroup;
class UniformPropertySet;
class VertexAttributeArray;
}  // namespace gfx
namespace style {
class SymbolLayerProperties;
struct SymbolEvaluatedPaint;
}  // namespace style

// The render side of a symbol layer: hands its buckets to placement and draws
// each tile's icons, SDF icons and text (halo and fill apart), with the
// collision debug shapes in a second layer group. Render thread only.
class RenderSymbolLayer final : public RenderLayer {
public:
    // What one drawn kind (text or icons) reads of the layout and paint.
    struct SymbolPropertyValues {
        style::AlignmentType pitchAlignment;
        style::AlignmentType rotationAlignment;
        bool keepUpright;
        std::array<float, 2> translate;
        style::TranslateAnchorType translateAnchor;
        bool hasHalo;
        bool hasFill;
    };

    explicit RenderSymbolLayer(Immutable<style::Layer::Impl> impl);
    ~RenderSymbolLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isTransitioning() const override;
    bool isCrossfading() const override { return false; }
    void prepare(const LayerPrepareParameters& parameters) override;
    void update(gfx::ShaderRegistry& shaders, gfx::Context& context, const TransformState& state,
                const std::shared_ptr<UpdateParameters>& updateParameters, const RenderTree& tree,
                UniqueChangeRequestVec& changes) override;
    void onLayerRemoved(UniqueChangeRequestVec& changes) override;
    void setLayerIndex(std::int32_t index, UniqueChangeRequestVec& changes) override;
    void setWillRender(bool render, UniqueChangeRequestVec& changes) override;
    std::size_t clearAllDrawables() override;
    std::size_t clearTileDrawables(RenderPass pass, const OverscaledTileID& id) override;

    bool getHasFormatSectionOverrides() const { return hasFormatSectionOverrides; }
    const std::shared_ptr<TileLayerGroup>& getCollisionLayerGroup() const { return collisionLayerGroup; }

    // Views the buffer's vertices and the kind's data-driven paint in the attribute slots; the
    // constant paint goes into the uniform set instead.
    static void setPaintAttributes(const SymbolBucket& bucket, std::uint8_t symbolType, bool isText,
                                   const SymbolPaintBinderGroup& binders, const style::SymbolEvaluatedPaint& evaluated,
                                   gfx::VertexAttributeArray& attributes, gfx::UniformPropertySet* uniforms);

private:
    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);
    const style::SymbolLayerProperties& properties() const;
    SymbolPropertyValues propertyValues(const SymbolBucket& bucket, bool isText) const;
    void buildCollisionDrawables(gfx::Context& context, const SymbolBucket& bucket, const TileDrawItem& tile, bool text,
                                 UniqueChangeRequestVec& changes, std::unique_ptr<gfx::DrawableBuilder>& builder);

    style::AnimatedProperty<Color> iconColor;
    style::AnimatedProperty<float> iconHaloBlur;
    style::AnimatedProperty<Color> iconHaloColor;
    style::AnimatedProperty<float> iconHaloWidth;
    style::AnimatedProperty<float> iconOpacity;
    style::AnimatedProperty<std::array<float, 2>> iconTranslate;
    style::AnimatedProperty<style::TranslateAnchorType> iconTranslateAnchor;
    style::AnimatedProperty<Color> textColor;
    style::AnimatedProperty<float> textHaloBlur;
    style::AnimatedProperty<Color> textHaloColor;
    style::AnimatedProperty<float> textHaloWidth;
    style::AnimatedProperty<float> textOpacity;
    style::AnimatedProperty<std::array<float, 2>> textTranslate;
    style::AnimatedProperty<style::TranslateAnchorType> textTranslateAnchor;
    bool hasFormatSectionOverrides = false;

    std::shared_ptr<gfx::ShaderGroup> symbolIconGroup;
    std::shared_ptr<gfx::ShaderGroup> symbolSDFGroup;
    std::shared_ptr<gfx::ShaderGroup> symbolTextAndIconGroup;
    std::shared_ptr<gfx::ShaderGroup> collisionBoxGroup;
    std::shared_ptr<gfx::ShaderGroup> collisionCircleGroup;
    std::shared_ptr<TileLayerGroup> collisionLayerGroup;
    std::shared_ptr<CollisionLayerTweaker> collisionLayerTweaker;

    HeldImpl<style::SymbolLayer::Impl> heldImpl;
};

}  // namespace vdr
