#pragma once

#include <vdr/renderer/render_layer.hpp>
#include <vdr/style/animated_property.hpp>
#include <vdr/style/layers/generated/location_indicator_layer_impl.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/immutable.hpp>
#include <vdr/util/mat4.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {
namespace style {
class LocationIndicatorLayerProperties;
}  // namespace style

// Metres per degree of latitude and of longitude at a latitude, on WGS 84.
std::array<double, 2> metresPerDegree(double latitude);

// The render side of a location-indicator layer: no drawables; it draws its
// accuracy circle itself with a small program of its own, in render. Render
// thread only, with the context current.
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

    const style::LocationIndicatorLayerProperties& properties() const;
    // The centre (0, 0) and 72 ring points, in world pixels from the position.
    const std::array<float, 146>& circleVertices() const { return circle; }
    const std::array<double, 2>& getMetresPerDegree() const { return perDegree; }

private:
    struct GlObjects;
    Immutable<style::LocationIndicatorLayer::Impl> currentImpl();
    void rebuildCircle(const TransformState& state);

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
    GeoPoint position;
    std::optional<GeoPoint> builtPosition;
    double builtRadius = -1;
    std::array<double, 2> perDegree{110574.27582159435, 111319.49079327357};
    std::array<float, 146> circle{};
    mat4 positionMatrix{};
    std::unique_ptr<GlObjects> gl;

    Immutable<style::LocationIndicatorLayer::Impl> heldImpl;
    const style::Layer::Impl* heldSource;
};

}  // namespace vdr
