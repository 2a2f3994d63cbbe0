#pragma once

#include <vdr/renderer/layers/held_impl.hpp>
#include <vdr/renderer/layers/location_indicator_renderer.hpp>
#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_impl.hpp>
#include <vdr/util/immutable.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {
namespace style {
class LocationIndicatorLayerProperties;
}  // namespace style

// The render side of a location-indicator layer: no drawables; its renderer
// draws the accuracy circle and the images itself, in render. Render thread
// only, with the context current.
class RenderLocationIndicatorLayer final : public RenderLayer {
public:
    explicit RenderLocationIndicatorLayer(Immutable<style::Layer::Impl> impl);
    ~RenderLocationIndicatorLayer() override;

    void transition(const style::TransitionParameters& parameters) override;
    void evaluate(const style::PropertyEvaluationParameters& parameters) override;
    bool isTransitioning() const override;
    bool isCrossfading() const override { return false; }
    void prepare(const LayerPrepareParameters& parameters) override;
    void render(FrameDrawContext& frame) override;
    void onContextLost() override { contextLost = true; }
    // The position with the bearing image's footprint in world pixels, while there is a bearing image.
    void collectHitFeature(HitFeatures& features) const override;

    const style::LocationIndicatorLayerProperties& properties() const;
    // The centre (0, 0) and 72 ring points, in world pixels from the position.
    const std::array<float, 146>& circleVertices() const { return renderer->circleVertices(); }
    const std::array<double, 2>& getMetresPerDegree() const { return renderer->getMetresPerDegree(); }
    const LocationIndicatorRenderer& getRenderer() const { return *renderer; }

private:
    // Every animated paint property with its declared one, as visit(animated, declared).
    template <typename Self, typename Visit>
    static void visitPaint(Self& self, Visit&& visit);
    style::AnimatedProperty<float> accuracyRadius;
    style::AnimatedProperty<Color> borderColor;
    style::AnimatedProperty<Color> fillColor;
    style::AnimatedProperty<style::Rotation> bearing;
    style::AnimatedProperty<float> bearingImageSize;
    style::AnimatedProperty<float> tiltDisplacement;
    style::AnimatedProperty<std::array<double, 3>> location;
    style::AnimatedProperty<float> perspectiveCompensation;
    style::AnimatedProperty<float> shadowImageSize;
    style::AnimatedProperty<float> topImageSize;

    bool contextLost = false;
    std::unique_ptr<LocationIndicatorRenderer> renderer;
    // False until the location was once a valid point: before that there is nothing to draw.
    bool positionKnown = false;

    HeldImpl<style::LocationIndicatorLayer::Impl> heldImpl;
};

}  // namespace vdr
