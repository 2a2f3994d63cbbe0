#pragma once

#include <vdr/style/animated_property.hpp>
#include <vdr/style/light.hpp>
#include <vdr/util/immutable.hpp>

#include <array>

namespace vdr {

class TransformState;

// The light as one frame sees it. Everything is 0 until the first evaluation.
struct ResolvedLight {
    style::LightAnchorType anchor = style::LightAnchorType::Map;
    // Spherical form (degrees), then the Cartesian form.
    float radial = 0;
    float azimuthal = 0;
    float polar = 0;
    float x = 0;
    float y = 0;
    float z = 0;
    Color color{0, 0, 0, 0};
    float intensity = 0;

    // The Cartesian position; a viewport-anchored light turns against the bearing.
    std::array<float, 3> direction(const TransformState& state) const;
    std::array<float, 3> colorRGB() const { return {color.r, color.g, color.b}; }
    float getIntensity() const { return intensity; }
};

// The render side of the style's light: starts its transitions and evaluates
// it once a frame. Owned by the render scene on the render thread.
class RenderLight {
public:
    explicit RenderLight(Immutable<style::Light::Impl> impl);

    // The style's light changed; the next transition starts from the current values.
    void setImpl(Immutable<style::Light::Impl> impl_) { impl = std::move(impl_); }
    const Immutable<style::Light::Impl>& getImpl() const { return impl; }

    void transition(const style::TransitionParameters& parameters);
    void evaluate(const style::PropertyEvaluationParameters& parameters);
    bool hasTransition() const;
    const ResolvedLight& getEvaluated() const { return evaluated; }

private:
    Immutable<style::Light::Impl> impl;
    style::AnimatedProperty<style::LightAnchorType> anchor;
    style::AnimatedProperty<style::LightPosition> position;
    style::AnimatedProperty<Color> color;
    style::AnimatedProperty<float> intensity;
    ResolvedLight evaluated;
};

}  // namespace vdr
