/*
 * Tests how a style property moves from an old value to a new one over time.
 * DeclaredProperty::transition takes the previous AnimatedProperty by move and keeps it as the
 * prior; evaluate then blends prior and target along transitionEase until the change ends.
 * Evaluating can drop a finished prior, so the order of the evaluate calls matters, and a copy is
 * taken where the original must stay untouched. The remaining tests cover merging and serialising
 * timings, blending of single values, and the pair of values chosen for cross-fading between zoom
 * levels.
 */
#include <vdr/style/animated_property.hpp>
#include <vdr/style/cross_faded_property_evaluator.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/transition_options.hpp>

#include <gtest/gtest.h>

#include <limits>

#include <vdr/util/json_convertible.hpp>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;

namespace {

// Durations count nanoseconds, so 300 * ms is 300,000,000.
constexpr Duration ms = 1000000;

// Constants as themselves, so the blending is seen without expression evaluation.
struct ConstantEvaluator {
    using ResultType = float;
    float defaultValue = -1;
    float operator()(const StyleValue<float>& value) const {
        return value.isConstant() ? value.asConstant() : defaultValue;
    }
};

// A property changed from `from` to `to` at time 0 with the given settings.
AnimatedProperty<float> changed(float from, float to, TransitionTiming timing, TimePoint at = 0) {
    AnimatedProperty<float> before{StyleValue<float>(from)};
    // The style-wide timing is left empty, so the property's own timing alone decides. The old
    // value is moved in and becomes the prior.
    return DeclaredProperty<float>(to, timing).transition({at, TransitionTiming()}, std::move(before));
}

ExpressionProperty<float> dataDrivenExpression() {
    const auto document = test::parseJsonForTest(R"(["number", ["get", "size"]])");
    ExpressionParser parser;
    return ExpressionProperty<float>(parser.parse(conversion::makeJsonConvertible(document)));
}

}  // namespace

TEST(TransitionTiming, MergeAndSerialise) {
    const TransitionTiming defaults(300 * ms, 50 * ms);
    const TransitionTiming own(std::nullopt, 10 * ms, false);
    // Fields set on own win and unset ones come from the argument: the delay stays 10 ms, the
    // duration becomes 300 ms.
    const auto merged = own.reverseMerge(defaults);
    EXPECT_EQ(merged.duration, 300 * ms);
    EXPECT_EQ(merged.delay, 10 * ms);
    EXPECT_FALSE(merged.enablePlacementFading);
    EXPECT_TRUE(TransitionTiming().reverseMerge(defaults).enablePlacementFading);
    EXPECT_FALSE(TransitionTiming().isDefined());
    // Whole milliseconds are written, cut toward zero: 1,999,999 gives 1 and -1,500,000 gives -1,
    // not -2. Unset fields are left out.
    EXPECT_EQ(test::stringify(serializeTransitionOptions(TransitionTiming(1999999))), R"({"duration":1})");
    EXPECT_EQ(test::stringify(serializeTransitionOptions(TransitionTiming(std::nullopt, -1500000))), R"({"delay":-1})");
    EXPECT_EQ(test::stringify(serializeTransitionOptions(TransitionTiming())), "{}");
}

TEST(CubicBezierEase, TransitionEase) {
    // These are the polynomial coefficients of the curve with control points (0, 0) and (0.25, 1).
    // Each axis sums to 1, as in 0.25 + 0.75 + 0 for x, so the curve ends at (1, 1).
    const auto& ease = transitionEase();
    EXPECT_EQ(ease.cx, 0);
    EXPECT_EQ(ease.bx, 0.75);
    EXPECT_EQ(ease.ax, 0.25);
    EXPECT_EQ(ease.cy, 0);
    EXPECT_EQ(ease.by, 3);
    EXPECT_EQ(ease.ay, -2);
    EXPECT_EQ(ease.solveCurveX(0, 0.001), 0);
    EXPECT_EQ(ease.solveCurveX(1, 0.001), 1);
    EXPECT_GT(ease.solve(0.5, 0.001), 0.5);
    EXPECT_LT(ease.solve(0.5, 0.001), 1);
    double last = 0;
    for (double x = 0.05; x < 1; x += 0.05) {
        const double y = ease.solve(x, 0.001);
        EXPECT_GT(y, last) << x;
        last = y;
    }
}

TEST(AnimatedProperty, BlendsOverTheDuration) {
    ConstantEvaluator evaluator;
    auto property = changed(0, 10, TransitionTiming(300 * ms));
    EXPECT_EQ(property.evaluate(evaluator, 0), 0);
    const float half = property.evaluate(evaluator, 150 * ms);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, 10);
    // Half the time is not half the way: the ease gives about 0.82 at 0.5, so the value is about
    // 8.2.
    EXPECT_FLOAT_EQ(half, 10 * static_cast<float>(transitionEase().solve(0.5, 0.001)));
    EXPECT_TRUE(property.hasTransition());
    EXPECT_EQ(property.evaluate(evaluator, 300 * ms), 10);
    EXPECT_FALSE(property.hasTransition());
    // The prior is gone for good: earlier times now read the target too.
    EXPECT_EQ(property.evaluate(evaluator, 150 * ms), 10);
}

TEST(AnimatedProperty, DelayWithoutDuration) {
    ConstantEvaluator evaluator;
    // With a zero duration there is no blend: the old value holds through the delay, then the
    // target applies at exactly 100 ms.
    auto property = changed(1, 2, TransitionTiming(0, 100 * ms));
    EXPECT_EQ(property.evaluate(evaluator, 0), 1);
    EXPECT_EQ(property.evaluate(evaluator, 99 * ms), 1);
    EXPECT_TRUE(property.hasTransition());
    EXPECT_EQ(property.evaluate(evaluator, 100 * ms), 2);
    EXPECT_FALSE(property.hasTransition());
}

// The longest timings a style can state (saturated to the clock's range) last
// as long as the clock does: the sums stay on the clock instead of wrapping
// into the past, where the change would be immediate.
TEST(AnimatedProperty, TimingsAtTheClocksEndDoNotWrap) {
    constexpr Duration longest = std::numeric_limits<Duration>::max();
    constexpr TimePoint late = longest / 2;
    ConstantEvaluator evaluator;
    // Start plus delay would overflow here, so the begin is held at the clock's maximum and the
    // change has not begun even one tick before it.
    auto delayed = changed(1, 2, TransitionTiming(longest, longest), late);
    EXPECT_EQ(delayed.evaluate(evaluator, late), 1);
    EXPECT_EQ(delayed.evaluate(evaluator, longest - 1), 1);
    EXPECT_EQ(delayed.getBegin(), longest);
    auto slow = changed(0, 10, TransitionTiming(longest), late);
    EXPECT_EQ(slow.evaluate(evaluator, late), 0);
    // One second is a minute share of the remaining half of the clock's range, so the blend has
    // barely left 0.
    const float early = slow.evaluate(evaluator, late + 1000 * ms);
    EXPECT_GE(early, 0);
    EXPECT_LT(early, 0.001f);
    EXPECT_TRUE(slow.hasTransition());
    // A delay reaching back beyond the clock's start is a change long begun.
    auto past = changed(0, 10, TransitionTiming(100 * ms, std::numeric_limits<Duration>::min()), -late);
    EXPECT_EQ(past.evaluate(evaluator, -late), 10);
}

TEST(AnimatedProperty, NoSettingsChangeAtOnce) {
    ConstantEvaluator evaluator;
    auto property = changed(1, 2, TransitionTiming());
    EXPECT_FALSE(property.hasTransition());
    EXPECT_EQ(property.evaluate(evaluator, 0), 2);
    // Style defaults apply when the property has none of its own.
    AnimatedProperty<float> before{StyleValue<float>(1.0f)};
    auto defaulted = DeclaredProperty<float>(2.0f).transition({0, TransitionTiming(100 * ms)}, std::move(before));
    EXPECT_TRUE(defaulted.hasTransition());
    EXPECT_EQ(defaulted.evaluate(evaluator, 0), 1);
}

TEST(AnimatedProperty, ChangeDuringATransitionBlendsFromTheRunningBlend) {
    ConstantEvaluator evaluator;
    auto first = changed(0, 100, TransitionTiming(300 * ms));
    // Half way, the target changes to 0 with a new 300 ms transition.
    auto copyOfFirst = first;
    // The copy is evaluated so that first is still unevaluated when it is moved below.
    const float running = copyOfFirst.evaluate(evaluator, 150 * ms);
    auto second = DeclaredProperty<float>(0.0f, TransitionTiming(300 * ms))
                      .transition({150 * ms, TransitionTiming()}, std::move(first));
    // At the start of the second transition the value is where the first had got to, not 100.
    EXPECT_FLOAT_EQ(second.evaluate(evaluator, 150 * ms), running);
    EXPECT_GT(second.evaluate(evaluator, 150 * ms), 0);
    EXPECT_LT(second.evaluate(evaluator, 150 * ms), 100);
    // Later the running first blend keeps moving toward 100 while the second pulls to 0.
    const float e = static_cast<float>(transitionEase().solve(0.5, 0.001));
    const float firstAt300 = 100;
    // At 300 ms the first blend has reached 100 and the second is halfway, (300 - 150) / 300 =
    // 0.5, so the value is about 100 * (1 - 0.82) = 18.
    EXPECT_FLOAT_EQ(second.evaluate(evaluator, 300 * ms), firstAt300 * (1 - e));
    EXPECT_EQ(second.evaluate(evaluator, 450 * ms), 0);
}

TEST(AnimatedProperty, DataDrivenTargetEndsTheTransition) {
    ConstantEvaluator evaluator{-7};
    AnimatedProperty<float> before{StyleValue<float>(1.0f)};
    auto property = DeclaredProperty<float>(dataDrivenExpression(), TransitionTiming(300 * ms))
                        .transition({0, {}}, std::move(before));
    // The prior is still there until the first evaluation; a target that is not constant is not
    // blended, so 10 ms in it already returns the evaluator's default.
    EXPECT_TRUE(property.hasTransition());
    EXPECT_EQ(property.evaluate(evaluator, 10 * ms), -7);
    EXPECT_FALSE(property.hasTransition());
}

TEST(AnimatedProperty, CopiesOwnTheirChain) {
    ConstantEvaluator evaluator;
    auto property = changed(0, 10, TransitionTiming(300 * ms));
    auto copy = property;
    EXPECT_EQ(property.evaluate(evaluator, 400 * ms), 10);
    EXPECT_FALSE(property.hasTransition());
    EXPECT_TRUE(copy.hasTransition());
    EXPECT_EQ(copy.evaluate(evaluator, 0), 0);
    // A long chain of quick changes is freed without deep recursion.
    AnimatedProperty<float> chain{StyleValue<float>(0.0f)};
    // The index is also the start time, so the changes begin one nanosecond apart and none of the
    // one-second blends is over.
    for (int i = 1; i < 200000; ++i)
        chain = DeclaredProperty<float>(float(i), TransitionTiming(1000 * ms)).transition({i, {}}, std::move(chain));
    EXPECT_TRUE(chain.hasTransition());
}

TEST(AnimatedProperty, ColoursBlendByComponent) {
    const Color red{1, 0, 0, 1};
    const Color clear{0, 0, 0, 0};
    const Color half = blendValues(red, clear, 0.5f);
    EXPECT_EQ(half, (Color{0.5f, 0, 0, 0.5f}));
    // Strings cannot be blended, so the first value is kept even at 0.9.
    EXPECT_EQ(blendValues(std::string("a"), std::string("b"), 0.9f), "a");
    EXPECT_EQ(blendValues(Padding(0, 0, 0, 0), Padding(2, 4, 6, 8), 0.5f), Padding(1, 2, 3, 4));
}

TEST(CrossFadedPropertyEvaluator, PicksTheNeighbourLevel) {
    // At zoom 5.5, a last integer zoom of 5 means zooming in and 6 means zooming out.
    PropertyEvaluationParameters zoomingIn(5.5f, 0);
    zoomingIn.zoomHistory.lastIntegerZoom = 5;
    PropertyEvaluationParameters zoomingOut(5.5f, 0);
    zoomingOut.zoomHistory.lastIntegerZoom = 6;
    const StyleValue<std::string> constant(std::string("a"));
    EXPECT_EQ(CrossFadedPropertyEvaluator<std::string>(zoomingIn, "d")(constant), (CrossFaded<std::string>{"a", "a"}));
    EXPECT_EQ(CrossFadedPropertyEvaluator<std::string>(zoomingOut, "d")(StyleValue<std::string>()),
              (CrossFaded<std::string>{"d", "d"}));
    const auto document = test::parseJsonForTest(R"(["step", ["zoom"], "a", 5, "b", 6, "c"])");
    ExpressionParser parser(type::String);
    const StyleValue<std::string> curve(
        ExpressionProperty<std::string>(parser.parseForProperty(conversion::makeJsonConvertible(document))));
    // The curve gives a below 5, b from 5 and c from 6. Zooming in fades from the lower level a to
    // b, zooming out from the higher level c to b.
    EXPECT_EQ(CrossFadedPropertyEvaluator<std::string>(zoomingIn, "d")(curve), (CrossFaded<std::string>{"a", "b"}));
    EXPECT_EQ(CrossFadedPropertyEvaluator<std::string>(zoomingOut, "d")(curve), (CrossFaded<std::string>{"c", "b"}));
}
