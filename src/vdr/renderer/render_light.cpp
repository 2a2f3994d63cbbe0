/*
 * Turns the style's light into the plain values one frame uses. A new impl is set first,
 * transition then starts from the properties held so far, and evaluate writes the results for the
 * given time into one ResolvedLight. All four properties share the same blend, and direction turns
 * the evaluated position for the camera when it is read.
 */
#include <vdr/renderer/render_light.hpp>

#include <vdr/style/light_impl.hpp>
#include <vdr/util/mat3.hpp>
#include <vdr/util/transform_state.hpp>

namespace vdr {

namespace {

using style::LightAnchorType;
using style::LightPosition;

// Stored, not derived: the Cartesian form of (1.15, 210, 30) as single-precision values.
LightPosition defaultPosition() {
    LightPosition position;
    position.radial = 1.15f;
    position.azimuthal = 210.0f;
    position.polar = 30.0f;
    // The azimuth is offset by a quarter turn: x = 1.15 * cos(210 + 90) * sin(30) = 0.2875, y
    // takes the sine of the same 300 degrees, and z = 1.15 * cos(30) = 0.9959.
    position.x = 0.287500203f;
    position.y = -0.497964472f;
    position.z = 0.995929182f;
    return position;
}

// The eased fraction is smoothed once more; the position blends its
// Cartesian direction without renormalising, and its spherical form reads 0.
struct LightBlend {
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with a flat slope at both ends; 0.25 gives 0.0625 * 2.5
    // = 0.15625.
    static float weight(float t) { return t * t * (3.0f - 2.0f * t); }

    // An anchor has nothing between its values, so the blend holds the prior one throughout.
    LightAnchorType operator()(LightAnchorType prior, LightAnchorType, float) const { return prior; }
    float operator()(float prior, float own, float t) const {
        const float w = weight(t);
        return own * w + prior * (1.0f - w);
    }
    Color operator()(const Color& prior, const Color& own, float t) const {
        return {(*this)(prior.r, own.r, t), (*this)(prior.g, own.g, t), (*this)(prior.b, own.b, t),
                (*this)(prior.a, own.a, t)};
    }
    // Halfway from (1, 0, 0) to (0, 1, 0) this gives (0.5, 0.5, 0), whose length is about 0.71, so
    // the light's distance can dip during a transition.
    LightPosition operator()(const LightPosition& prior, const LightPosition& own, float t) const {
        LightPosition mixed;
        mixed.x = (*this)(prior.x, own.x, t);
        mixed.y = (*this)(prior.y, own.y, t);
        mixed.z = (*this)(prior.z, own.z, t);
        return mixed;
    }
};

}  // namespace

std::array<float, 3> ResolvedLight::direction(const TransformState& state) const {
    vec3f position{x, y, z};
    if (anchor != LightAnchorType::Viewport)
        return {position[0], position[1], position[2]};
    mat3 rotation;
    identityMat3(rotation);
    rotateMat3(rotation, rotation, -state.getBearing());
    vec3f turned;
    transformMat3f(turned, position, rotation);
    return {turned[0], turned[1], turned[2]};
}

// impl is declared first in the class, so the other members read the stored pointer and not the
// moved-from parameter.
RenderLight::RenderLight(Immutable<style::Light::Impl> impl_)
    : impl(std::move(impl_)),
      anchor(impl->anchor.value),
      position(impl->position.value),
      color(impl->color.value),
      intensity(impl->intensity.value) {}

void RenderLight::transition(const style::TransitionParameters& parameters) {
    // The old property is moved in as the starting point and the result takes its place.
    anchor = impl->anchor.transition(parameters, std::move(anchor));
    position = impl->position.transition(parameters, std::move(position));
    color = impl->color.transition(parameters, std::move(color));
    intensity = impl->intensity.transition(parameters, std::move(intensity));
}

// The second argument of each evaluator is the fallback value: viewport anchor, the stored default
// position, opaque white and intensity 0.5.
void RenderLight::evaluate(const style::PropertyEvaluationParameters& parameters) {
    const LightBlend blend;
    const auto now = parameters.now;
    evaluated.anchor =
        anchor.evaluate(style::PropertyEvaluator<LightAnchorType>(parameters, LightAnchorType::Viewport), now, blend);
    const LightPosition p =
        position.evaluate(style::PropertyEvaluator<LightPosition>(parameters, defaultPosition()), now, blend);
    evaluated.radial = p.radial;
    evaluated.azimuthal = p.azimuthal;
    evaluated.polar = p.polar;
    evaluated.x = p.x;
    evaluated.y = p.y;
    evaluated.z = p.z;
    evaluated.color = color.evaluate(style::PropertyEvaluator<Color>(parameters, Color{1, 1, 1, 1}), now, blend);
    evaluated.intensity = intensity.evaluate(style::PropertyEvaluator<float>(parameters, 0.5f), now, blend);
}

bool RenderLight::hasTransition() const {
    return anchor.hasTransition() || position.hasTransition() || color.hasTransition() || intensity.hasTransition();
}

}  // namespace vdr
