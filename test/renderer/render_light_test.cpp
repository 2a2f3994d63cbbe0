/*
 * Drives a light through style changes and checks the values it resolves to at chosen times. Each
 * change follows the same path: setImpl hands over the new style values, transition starts from
 * the current ones at a given time, and evaluate computes the result that getEvaluated then
 * returns. Numbers and colours blend with a smoothed weight, positions blend as Cartesian vectors,
 * and the anchor switches at the end. The last test skips that path and checks how a resolved
 * light's direction follows the map's bearing.
 */
#include <vdr/renderer/render_light.hpp>

#include <vdr/style/light_impl.hpp>
#include <vdr/util/transform_state.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace vdr;
using style::LightAnchorType;
using style::LightPosition;

namespace {

// Durations and time points count nanoseconds, so 300 * ms is 300 milliseconds.
constexpr style::Duration ms = 1'000'000;

style::PropertyEvaluationParameters at(style::TimePoint now, float zoom = 10) {
    return style::PropertyEvaluationParameters(zoom, now);
}

// The expected blend weight, written out: the property ease at t, then smoothed.
float expectedWeight(float t) {
    const auto eased = static_cast<float>(style::transitionEase().solve(t, 0.001));
    // Smoothing leaves 0, 0.5 and 1 where they are and pulls other values towards the nearer end:
    // an eased 0.25 becomes 3 * 0.0625 - 2 * 0.015625 = 0.15625.
    return 3 * eased * eased - 2 * eased * eased * eased;
}

}  // namespace

TEST(RenderLight, StyleWithoutLightEvaluatesToTheDefaults) {
    RenderLight light(style::Light::Impl::makeDefault());
    // Until the first evaluate the result is all zeros rather than the style defaults, so a new
    // light has to be evaluated before it is used.
    const ResolvedLight& before = light.getEvaluated();
    EXPECT_EQ(0.0f, before.radial);
    EXPECT_EQ(0.0f, before.intensity);
    EXPECT_EQ(0.0f, before.color.a);

    light.transition({0, {}});
    light.evaluate(at(0));
    const ResolvedLight& light0 = light.getEvaluated();
    EXPECT_EQ(LightAnchorType::Viewport, light0.anchor);
    EXPECT_FLOAT_EQ(1.15f, light0.radial);
    EXPECT_FLOAT_EQ(210.0f, light0.azimuthal);
    EXPECT_FLOAT_EQ(30.0f, light0.polar);
    // The azimuth is turned by 90 degrees before conversion: 1.15 * sin 30 = 0.575, times cos 300
    // gives x = 0.2875 and times sin 300 gives y = -0.498, while z = 1.15 * cos 30 = 0.996.
    EXPECT_FLOAT_EQ(0.287500203f, light0.x);
    EXPECT_FLOAT_EQ(-0.497964472f, light0.y);
    EXPECT_FLOAT_EQ(0.995929182f, light0.z);
    // The stored Cartesian default agrees with the spherical one converted.
    const LightPosition converted(1.15f, 210.0f, 30.0f);
    EXPECT_NEAR(converted.x, light0.x, 1e-6);
    EXPECT_NEAR(converted.y, light0.y, 1e-6);
    EXPECT_NEAR(converted.z, light0.z, 1e-6);
    const auto rgb = light0.colorRGB();
    EXPECT_EQ(1.0f, rgb[0]);
    EXPECT_EQ(1.0f, rgb[1]);
    EXPECT_EQ(1.0f, rgb[2]);
    EXPECT_EQ(1.0f, light0.color.a);
    EXPECT_FLOAT_EQ(0.5f, light0.getIntensity());
    EXPECT_FALSE(light.hasTransition());
}

TEST(RenderLight, PositionTransitionBlendsTheCartesianDirection) {
    style::Light styleLight;
    styleLight.setPosition(LightPosition(1.0f, 0.0f, 90.0f));
    RenderLight light(styleLight.impl());
    light.transition({0, {}});
    light.evaluate(at(0));
    // A copy, because getEvaluated returns a reference to the light's own result and the blends
    // below need the old values after further evaluations.
    const ResolvedLight old = light.getEvaluated();

    const LightPosition target(2.0f, 90.0f, 45.0f);
    styleLight.setPosition(target);
    styleLight.setPositionTransition(style::TransitionTiming(300 * ms));
    light.setImpl(styleLight.impl());
    const style::TimePoint start = 1000 * ms;
    light.transition({start, {}});
    EXPECT_TRUE(light.hasTransition());

    // A quarter, a half and three quarters of the 300 ms, so t is 0.25, 0.5 and 0.75.
    for (const int elapsed : {75, 150, 225}) {
        SCOPED_TRACE(elapsed);
        light.evaluate(at(start + elapsed * ms));
        const ResolvedLight& mid = light.getEvaluated();
        const float w = expectedWeight(float(elapsed) / 300.0f);
        // During a blend only x, y and z carry the position. The spherical fields read 0 until it
        // ends, so code that needs the direction has to use the Cartesian ones.
        EXPECT_EQ(0.0f, mid.radial);
        EXPECT_EQ(0.0f, mid.azimuthal);
        EXPECT_EQ(0.0f, mid.polar);
        EXPECT_NEAR(target.x * w + old.x * (1 - w), mid.x, 1e-5);
        EXPECT_NEAR(target.y * w + old.y * (1 - w), mid.y, 1e-5);
        EXPECT_NEAR(target.z * w + old.z * (1 - w), mid.z, 1e-5);
        // Strictly between the two, not at either end.
        EXPECT_GT(mid.z, std::min(old.z, target.z));
        // z suits this check because its ends lie well apart: about 0 for a polar angle of 90, and
        // 2 * cos 45, about 1.414, for the target.
        EXPECT_LT(mid.z, std::max(old.z, target.z));
        EXPECT_TRUE(light.hasTransition());
    }
    // The smoothing is applied on top of the ease: a plain eased blend would be off.
    const auto easedQuarter = static_cast<float>(style::transitionEase().solve(0.25, 0.001));
    EXPECT_GT(std::abs(expectedWeight(0.25f) - easedQuarter), 0.02f);

    // At exactly the full duration the transition counts as finished, and the target comes back
    // whole, spherical fields included.
    light.evaluate(at(start + 300 * ms));
    const ResolvedLight& done = light.getEvaluated();
    EXPECT_FLOAT_EQ(2.0f, done.radial);
    EXPECT_FLOAT_EQ(90.0f, done.azimuthal);
    EXPECT_FLOAT_EQ(45.0f, done.polar);
    EXPECT_FLOAT_EQ(target.x, done.x);
    EXPECT_FALSE(light.hasTransition());
}

TEST(RenderLight, ColourAndIntensityBlendByTheSmoothedWeight) {
    style::Light styleLight;
    styleLight.setIntensity(0.0f);
    styleLight.setColor(Color{0, 0, 0, 1});
    RenderLight light(styleLight.impl());
    light.transition({0, {}});
    light.evaluate(at(0));

    styleLight.setIntensity(1.0f);
    styleLight.setColor(Color{1, 0.5f, 0, 1});
    light.setImpl(styleLight.impl());
    // The update's default timing applies to properties without their own.
    light.transition({0, style::TransitionTiming(100 * ms, 100 * ms)});
    // The delay comes first: 50 ms lies within the initial 100 ms, 150 ms is halfway through the
    // blend that follows, and 200 ms is its end.
    light.evaluate(at(50 * ms));
    EXPECT_EQ(0.0f, light.getEvaluated().intensity);  // still in the delay
    light.evaluate(at(150 * ms));
    const float w = expectedWeight(0.5f);
    EXPECT_NEAR(w, light.getEvaluated().intensity, 1e-6);
    EXPECT_NEAR(w, light.getEvaluated().color.r, 1e-6);
    EXPECT_NEAR(0.5f * w, light.getEvaluated().color.g, 1e-6);
    light.evaluate(at(200 * ms));
    EXPECT_EQ(1.0f, light.getEvaluated().intensity);
    EXPECT_FALSE(light.hasTransition());
}

// An anchor has no value in between, so the old one holds through 199 ms and the new one applies
// from 200 ms on.
TEST(RenderLight, AnchorSwitchesOnlyWhenItsTransitionEnds) {
    style::Light styleLight;
    styleLight.setAnchor(LightAnchorType::Map);
    RenderLight light(styleLight.impl());
    light.transition({0, {}});
    light.evaluate(at(0));
    EXPECT_EQ(LightAnchorType::Map, light.getEvaluated().anchor);

    styleLight.setAnchor(LightAnchorType::Viewport);
    styleLight.setAnchorTransition(style::TransitionTiming(200 * ms));
    light.setImpl(styleLight.impl());
    light.transition({0, {}});
    light.evaluate(at(199 * ms));
    EXPECT_EQ(LightAnchorType::Map, light.getEvaluated().anchor);
    light.evaluate(at(200 * ms));
    EXPECT_EQ(LightAnchorType::Viewport, light.getEvaluated().anchor);
}

TEST(RenderLight, ChangeWithoutTimingIsImmediate) {
    style::Light styleLight;
    RenderLight light(styleLight.impl());
    light.transition({0, {}});
    light.evaluate(at(0));
    styleLight.setIntensity(0.9f);
    light.setImpl(styleLight.impl());
    light.transition({10 * ms, {}});
    // With neither a timing of its own nor a default one, the change leaves no transition running
    // even before the next evaluate.
    EXPECT_FALSE(light.hasTransition());
    light.evaluate(at(10 * ms));
    EXPECT_FLOAT_EQ(0.9f, light.getEvaluated().intensity);
}

TEST(RenderLight, OnlyAViewportAnchorTurnsAgainstTheBearing) {
    ResolvedLight light;
    light.x = 0.3f;
    light.y = -0.5f;
    light.z = 0.8f;
    TransformState state;
    for (const double degrees : {0.0, 30.0, 90.0, 200.0}) {
        SCOPED_TRACE(degrees);
        const double b = degrees * M_PI / 180.0;
        state.setBearing(b);
        light.anchor = LightAnchorType::Map;
        // The map anchor returns the stored vector untouched at every bearing, which is why these
        // comparisons are exact.
        const auto fixed = light.direction(state);
        EXPECT_EQ(0.3f, fixed[0]);
        EXPECT_EQ(-0.5f, fixed[1]);
        EXPECT_EQ(0.8f, fixed[2]);

        light.anchor = LightAnchorType::Viewport;
        // The bearing is in radians. At 90 degrees, (0.3, -0.5) turns to (-0.5, -0.3), and z stays
        // the same because the turn is about that axis.
        const auto turned = light.direction(state);
        // Rotation about z by -b.
        EXPECT_NEAR(0.3 * std::cos(-b) - (-0.5) * std::sin(-b), turned[0], 1e-5);
        EXPECT_NEAR(0.3 * std::sin(-b) + (-0.5) * std::cos(-b), turned[1], 1e-5);
        EXPECT_EQ(0.8f, turned[2]);
    }
}
