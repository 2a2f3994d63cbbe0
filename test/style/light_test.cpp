/*
 * Exercises the light style object from its setters and JSON conversion to evaluated values. A
 * setter does not alter the current Impl: it publishes a new one with the change and notifies the
 * observer, so copies of the light and holders of the old Impl see no difference. An Impl pairs a
 * value with transition options for anchor, position, color and intensity. Conversion reads these
 * from a JSON object and gives either a whole light or one error message.
 */
#include <vdr/style/conversion/light.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/light_impl.hpp>
#include <vdr/style/light_observer.hpp>

#include <gtest/gtest.h>

#include <vector>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;

namespace {

// Notes the Impl published at each notification, so the length of the list is the number of
// notifications. The bare pointers keep no Impl alive and are compared by address, not followed.
class CountingObserver final : public LightObserver {
public:
    void onLightChanged(const Light& light) override { impls.push_back(light.impl().get()); }
    std::vector<const Light::Impl*> impls;
};

// Looks at the four values alone; transition options do not affect the result.
bool allUndefined(const Light& light) {
    const auto& impl = *light.impl();
    return impl.anchor.value.isUndefined() && impl.position.value.isUndefined() && impl.color.value.isUndefined() &&
           impl.intensity.value.isUndefined();
}

// For JSON that is expected to convert. A failure is reported with its message, and a default
// light is returned so that the caller still has an object to inspect.
Light convertedLight(const std::string& json) {
    std::string error;
    auto light = fromJson<Light>(json, error);
    EXPECT_TRUE(light) << json << ": " << error;
    return light.value_or(Light());
}

// One millisecond in the units of Duration, which are nanoseconds: 300 * ms is 300000000.
constexpr Duration ms = 1000000;

}  // namespace

TEST(Light, DefaultIsUndefinedWithDefaultTiming) {
    const Light light;
    EXPECT_TRUE(allUndefined(light));
    for (const auto* timing : {&light.impl()->anchor.options, &light.impl()->position.options,
                               &light.impl()->color.options, &light.impl()->intensity.options}) {
        EXPECT_FALSE(timing->duration);
        EXPECT_FALSE(timing->delay);
        EXPECT_TRUE(timing->enablePlacementFading);
    }
    // Both temporaries live until the end of the expression, so different addresses prove that two
    // objects were made.
    EXPECT_NE(Light::Impl::makeDefault().get(), Light::Impl::makeDefault().get());
}

TEST(Light, EverySetPublishesANewImplAndNotifies) {
    Light light;
    CountingObserver observer;
    light.setObserver(&observer);
    const auto* initial = light.impl().get();
    light.setIntensity(0.8f);
    // Setting an equal value again is not skipped: it publishes another Impl and notifies a second
    // time.
    light.setIntensity(0.8f);
    ASSERT_EQ(observer.impls.size(), 2u);
    EXPECT_NE(observer.impls[0], initial);
    EXPECT_NE(observer.impls[1], observer.impls[0]);
    EXPECT_EQ(observer.impls[1], light.impl().get());
    EXPECT_EQ(light.impl()->intensity.value.asConstant(), 0.8f);

    // The old Impl lives on unchanged while someone holds it.
    const Immutable<Light::Impl> held = light.impl();
    light.setAnchor(LightAnchorType::Map);
    light.setAnchorTransition(TransitionTiming(300 * ms));
    light.setPosition(LightPosition(2, 90, 45));
    light.setPositionTransition(TransitionTiming(std::nullopt, 10 * ms));
    light.setColor(Color{1, 0, 0, 1});
    light.setColorTransition(TransitionTiming(1 * ms));
    light.setIntensityTransition(TransitionTiming(2 * ms));
    // Two notifications from the intensity calls above and seven from the setters since.
    EXPECT_EQ(observer.impls.size(), 9u);
    EXPECT_TRUE(held->anchor.value.isUndefined());
    EXPECT_FALSE(held->intensity.options.duration);
    const auto& impl = *light.impl();
    // A setter carries the rest of the Impl over: intensity is still 0.8 after seven later
    // changes, and setting a transition leaves the value in place.
    EXPECT_EQ(impl.anchor.value.asConstant(), LightAnchorType::Map);
    EXPECT_EQ(impl.anchor.options.duration, 300 * ms);
    EXPECT_EQ(impl.position.value.asConstant(), LightPosition(2, 90, 45));
    EXPECT_EQ(impl.position.options.delay, 10 * ms);
    EXPECT_EQ(impl.color.value.asConstant(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(impl.color.options.duration, 1 * ms);
    EXPECT_EQ(impl.intensity.value.asConstant(), 0.8f);
    EXPECT_EQ(impl.intensity.options.duration, 2 * ms);

    light.setObserver(nullptr);
    light.setIntensity(0.1f);
    EXPECT_EQ(observer.impls.size(), 9u);
}

TEST(Light, CopiesShareTheImplUntilChanged) {
    Light original;
    CountingObserver observer;
    original.setObserver(&observer);
    original.setIntensity(0.3f);
    Light copy(original);
    EXPECT_EQ(copy.impl().get(), original.impl().get());
    copy.setIntensity(0.9f);
    // The copy took the observer pointer along.
    EXPECT_EQ(observer.impls.size(), 2u);
    EXPECT_EQ(original.impl()->intensity.value.asConstant(), 0.3f);
    EXPECT_EQ(copy.impl()->intensity.value.asConstant(), 0.9f);
}

// A position is built from a radius, an azimuthal and a polar angle in degrees, and the azimuth is
// turned by 90 degrees first. For {1.15, 210, 30} that makes 300, so x = 1.15 * cos 300 * sin 30 =
// 0.2875, y = 1.15 * sin 300 * sin 30 = -0.498 and z = 1.15 * cos 30 = 0.9959.
TEST(Light, PositionIsMadeCartesian) {
    struct Case {
        LightPosition position;
        float x, y, z;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0},
        {{1, 0, 90}, 0, 1, 0},
        {{1.15f, 210, 30}, 0.2875f, -0.498f, 0.9959f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.position.x, c.x, 1e-3) << c.position.radial;
        EXPECT_NEAR(c.position.y, c.y, 1e-3) << c.position.radial;
        EXPECT_NEAR(c.position.z, c.z, 1e-3) << c.position.radial;
    }
}

TEST(Light, DeclaredValuesTransition) {
    Light light;
    light.setIntensity(0.0f);
    const TransitionParameters first{0, {}};
    AnimatedProperty<float> current = light.impl()->intensity.transition(first, AnimatedProperty<float>());
    light.setIntensity(1.0f);
    light.setIntensityTransition(TransitionTiming(300 * ms));
    // The earlier state is moved in as the value to fade from, so intensity runs from 0 to 1 over
    // 300 ms. Both setters have to come first, because the transition is made from the value and
    // options in the light's current Impl.
    current = light.impl()->intensity.transition(TransitionParameters{0, {}}, std::move(current));
    const PropertyEvaluationParameters parameters(0);
    const PropertyEvaluator<float> evaluator(parameters, 0.5f);
    const float middle = current.evaluate(evaluator, 150 * ms);
    EXPECT_GT(middle, 0.0f);
    EXPECT_LT(middle, 1.0f);
    // At the end time the result is exactly the target, and after that evaluation the property no
    // longer reports a transition.
    EXPECT_EQ(current.evaluate(evaluator, 300 * ms), 1.0f);
    EXPECT_FALSE(current.hasTransition());
}

TEST(LightConversion, Members) {
    EXPECT_TRUE(allUndefined(convertedLight("{}")));
    // An unknown member is ignored, not refused.
    EXPECT_TRUE(allUndefined(convertedLight(R"({"other": 1})")));

    // Transition times in the JSON are milliseconds, and the position is given as radius and
    // angles, so the checks below expect its cartesian form.
    const auto light = convertedLight(R"({"intensity": 0.4, "anchor": "map", "color": "#00ff00",
        "position": [1.15, 210, 30], "position-transition": {"duration": 300, "delay": 50}})");
    const auto& impl = *light.impl();
    EXPECT_EQ(impl.anchor.value.asConstant(), LightAnchorType::Map);
    EXPECT_EQ(impl.color.value.asConstant(), (Color{0, 1, 0, 1}));
    EXPECT_EQ(impl.intensity.value.asConstant(), 0.4f);
    const auto& position = impl.position.value.asConstant();
    EXPECT_NEAR(position.x, 0.29f, 0.01f);
    EXPECT_NEAR(position.y, -0.50f, 0.01f);
    EXPECT_NEAR(position.z, 1.00f, 0.01f);
    EXPECT_EQ(impl.position.options.duration, 300 * ms);
    EXPECT_EQ(impl.position.options.delay, 50 * ms);
    EXPECT_FALSE(impl.anchor.options.duration);

    // A zoom expression and an older function with stops are both accepted and kept as
    // expressions.
    const auto zoomed = convertedLight(R"({"intensity": ["interpolate", ["linear"], ["zoom"], 0, 0.2, 10, 0.8],
                                          "anchor": {"stops": [[0, "map"], [5, "viewport"]]}})");
    EXPECT_TRUE(zoomed.impl()->intensity.value.isExpression());
    EXPECT_TRUE(zoomed.impl()->anchor.value.isExpression());
    // A literal expression is reduced to the constant it holds.
    EXPECT_EQ(convertedLight(R"({"position": ["literal", [1, 2, 3]]})").impl()->position.value.asConstant(),
              LightPosition(1, 2, 3));
}

TEST(LightConversion, FailuresFailTheWholeLight) {
    struct Case {
        std::string message;
        const char* expected;
    };
    // One bad member is enough: a valid "anchor" does not save a light whose "color" is wrong. In
    // the rows with two faults the message shows which is read first: anchor before intensity, and
    // color-transition before intensity-transition.
    const Case cases[] = {
        {conversionMessage<Light>("[]"), "light must be an object"},
        {conversionMessage<Light>(R"({"intensity": "x"})"), "value must be a number"},
        {conversionMessage<Light>(R"({"anchor": "map", "color": "nope"})"), "value must be a valid color"},
        {conversionMessage<Light>(R"({"position": [1, 2]})"), "value must be an array of 3 numbers"},
        {conversionMessage<Light>(R"({"color": ["get", "c"]})"), "data expressions not supported"},
        {conversionMessage<Light>(R"({"intensity-transition": 5})"), "transition must be an object"},
        // The members are visited in a fixed order, not the text's.
        {conversionMessage<Light>(R"({"intensity": "x", "anchor": "sideways"})"),
         "value must be a valid enumeration value"},
        {conversionMessage<Light>(R"({"intensity-transition": 5, "color-transition": {"delay": "x"}})"),
         "delay must be a number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
}
