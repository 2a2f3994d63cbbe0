/*
 * Checks style values backed by expressions, from JSON text through to evaluation and back to
 * text. One helper parses the JSON, a second wraps the result as a typed property with an optional
 * default, and a third writes a style value out again as JSON. The tests then read the flags and
 * zoom curve worked out from each expression, compare values, turn them into style properties and
 * evaluate them against small features. Each test builds its own values, so the tests can run in
 * any order.
 */
#include <vdr/util/json_convertible.hpp>
#include <vdr/style/conversion/stringify_property.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/property_value.hpp>
#include <vdr/style/style_property.hpp>
#include <vdr/util/style_types.hpp>

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;

namespace {

// A parse failure is recorded with the parser's own messages but does not stop the test, so the
// caller may then receive a null pointer.
std::unique_ptr<Expression> parsed(const std::string& json) {
    const auto document = test::parseJsonForTest(json);
    ExpressionParser parser;
    auto expression = parser.parseForProperty(conversion::makeJsonConvertible(document));
    EXPECT_TRUE(expression) << json << ": " << parser.joinedErrors();
    return expression;
}

// The type cannot be deduced from the JSON text, so each call has to name it, as in
// property<float>(...).
template <typename T>
ExpressionProperty<T> property(const std::string& json, std::optional<T> defaultValue = std::nullopt) {
    return ExpressionProperty<T>(parsed(json), std::move(defaultValue));
}

template <typename T>
std::string written(const StyleValue<T>& value) {
    // The returned std::string copies the text before this local buffer goes out of scope.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    conversion::stringifyPropertyValue(writer, value);
    return buffer.GetString();
}

}  // namespace

TEST(ExpressionProperty, FlagsFromDependencies) {
    // The value depends on the feature alone. With no zoom in the expression there is no curve,
    // and without a curve it cannot be interpolated over zoom.
    const auto get = property<float>(R"(["number", ["get", "size"]])");
    EXPECT_FALSE(get.isFeatureConstant);
    EXPECT_TRUE(get.isZoomConstant);
    EXPECT_TRUE(get.isRuntimeConstant);
    EXPECT_TRUE(get.zoomCurve.is<std::nullptr_t>());
    EXPECT_FALSE(get.isZoomInterpolatable);
    EXPECT_FALSE(get.useIntegerZoom);

    const auto curve = property<float>(R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 5])");
    EXPECT_TRUE(curve.isFeatureConstant);
    EXPECT_FALSE(curve.isZoomConstant);
    EXPECT_TRUE(curve.zoomCurve.is<const InterpolateExpression*>());
    EXPECT_TRUE(curve.isZoomInterpolatable);
    // Zoom 5 lies halfway between the stops: (5 - 0) / (10 - 0) = 0.5.
    EXPECT_FLOAT_EQ(curve.interpolationFactor({0, 10}, 5), 0.5f);
    // Zooms 2 to 3 fall between the stops at 0 and 10, so that pair covers them.
    EXPECT_EQ(curve.getCoveringStops(2, 3), (std::pair<float, float>{0, 10}));

    const auto step = property<float>(R"(["step", ["zoom"], 1, 5, 2, 10, 3])");
    EXPECT_TRUE(step.zoomCurve.is<const StepExpression*>());
    // A numeric step over zoom alone counts as interpolatable too: the rule asks only for a curve.
    EXPECT_TRUE(step.isZoomInterpolatable);
    // Below, at, between and above the two stops the factor stays 0, so a step never blends its
    // outputs here.
    for (float z : {0.0f, 5.0f, 7.5f, 12.0f})
        EXPECT_EQ(step.interpolationFactor({5, 10}, z), 0);
    EXPECT_EQ(step.getCoveringStops(6, 7), (std::pair<float, float>{5, 10}));

    // One output reads a feature, so the flag is off although a zoom curve is found. The curve
    // alone does not decide the flag.
    const auto mixed = property<float>(R"(["interpolate", ["linear"], ["zoom"], 0, ["number", ["get", "a"]], 10, 5])");
    EXPECT_FALSE(mixed.isZoomInterpolatable);
    EXPECT_FALSE(mixed.zoomCurve.is<std::nullptr_t>());
    // A step over zoom alone again, but with string outputs, so the result type counts as well.
    const auto text = property<std::string>(R"(["step", ["zoom"], "a", 5, "b"])");
    EXPECT_FALSE(text.isZoomInterpolatable);
    // Without a curve both calls must still answer: an empty pair of stops and a factor of 0.
    const auto constant = property<float>("3");
    EXPECT_EQ(constant.getCoveringStops(1, 2), (std::pair<float, float>{0, 0}));
    EXPECT_EQ(constant.interpolationFactor({0, 1}, 0.5f), 0);
}

TEST(StyleValue, Equality) {
    // The first two are parsed separately and share no object, so they can be equal only by
    // content. The third differs just in its last literal.
    const StyleValue<float> a(property<float>(R"(["+", ["number", ["get", "x"]], 1])"));
    const StyleValue<float> b(property<float>(R"(["+", ["number", ["get", "x"]], 1])"));
    const StyleValue<float> c(property<float>(R"(["+", ["number", ["get", "x"]], 2])"));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // A constant 1 and an expression that is the literal 1 are different kinds of value, so they
    // are unequal even though both yield 1.
    EXPECT_FALSE(StyleValue<float>(1.0f) == StyleValue<float>(property<float>("1")));
    EXPECT_TRUE(StyleValue<float>() == StyleValue<float>());
    EXPECT_FALSE(StyleValue<float>() == StyleValue<float>(0.0f));
    // NaN is unequal to itself in floating point, and the wrapper keeps that rule.
    EXPECT_FALSE(StyleValue<float>(NAN) == StyleValue<float>(NAN));
    // Defaults take no part.
    EXPECT_TRUE(StyleValue<float>(property<float>("[\"number\", [\"get\", \"x\"]]", 1.0f)) ==
                StyleValue<float>(property<float>("[\"number\", [\"get\", \"x\"]]", 2.0f)));
    // Copies share the expression.
    const StyleValue<float> copy = a;
    // Addresses are compared because a separately parsed twin would also pass an equality check.
    EXPECT_EQ(&copy.asExpression().getExpression(), &a.asExpression().getExpression());
}

TEST(StyleValue, PropertyAndText) {
    const auto colour = makeStyleProperty(StyleValue<Color>(Color{1, 0, 0, 1}));
    EXPECT_EQ(colour.kind, StyleProperty::Kind::Constant);
    EXPECT_EQ(test::stringify(colour.value), test::stringify(Color{1, 0, 0, 1}.serialize()));
    // The prefix is seven characters long, counting the bracket and both quotes.
    EXPECT_EQ(test::stringify(colour.value).substr(0, 7), R"(["rgba")");
    const auto anchor = makeStyleProperty(StyleValue<TranslateAnchorType>(TranslateAnchorType::Viewport));
    EXPECT_EQ(anchor.value, FeatureValue(std::string("viewport")));
    const auto number = makeStyleProperty(StyleValue<float>(2.5f));
    // A float is widened to double on the way. 2.5 is exact in both types, so the comparison below
    // needs no tolerance.
    EXPECT_TRUE(number.value.is<double>());
    EXPECT_EQ(number.value, FeatureValue(2.5));
    const auto offsets = makeStyleProperty(StyleValue<std::array<float, 2>>(std::array<float, 2>{1, -2}));
    EXPECT_EQ(test::stringify(offsets.value), "[1.0,-2.0]");
    const auto image = makeStyleProperty(StyleValue<ResolvedImage>(ResolvedImage("marker")));
    EXPECT_EQ(image.value, ResolvedImage("marker").toValue());
    const StyleValue<float> expression(property<float>(R"(["+", ["number", ["get", "x"]], 1])"));
    const auto serialized = makeStyleProperty(expression);
    EXPECT_EQ(serialized.kind, StyleProperty::Kind::Expression);
    EXPECT_EQ(test::stringify(serialized.value), R"(["+",["number",["get","x"]],1.0])");

    EXPECT_EQ(written(StyleValue<float>()), "null");
    // An expression is written in its serialized form, while an undefined value, as above, still
    // writes null rather than nothing.
    EXPECT_EQ(written(expression), test::stringify(expression.asExpression().getExpression().serialize()));
    EXPECT_EQ(written(StyleValue<float>(0.5f)), "0.5");
    EXPECT_EQ(written(StyleValue<LineCapType>(LineCapType::Square)), R"("square")");
    EXPECT_EQ(written(StyleValue<ResolvedImage>(ResolvedImage("a"))),
              test::stringify(expressionValueToValue(ExpressionValue(ResolvedImage("a")))));
}

TEST(ExpressionProperty, EvaluationFallsBack) {
    const auto textual = property<std::string>(R"(["get", "name"])", std::string("dflt"));
    const test::TestFeature named({{"name", FeatureValue(std::string("Oslo"))}});
    const test::TestFeature numbered({{"name", FeatureValue(3.0)}});
    EXPECT_EQ(textual.evaluate(EvaluationContext(1.0f, &named), "fallback"), "Oslo");
    // The name is the number 3, which does not satisfy a string property, so evaluation fails and
    // the property's own default wins over the caller's fallback.
    EXPECT_EQ(textual.evaluate(EvaluationContext(1.0f, &numbered), "fallback"), "dflt");
    const auto noDefault = property<std::string>(R"(["get", "name"])");
    EXPECT_EQ(noDefault.evaluate(EvaluationContext(1.0f, &numbered), "fallback"), "fallback");
    // This context has no feature to read from. With no default either, the caller's fallback is
    // the last resort.
    EXPECT_EQ(noDefault.evaluate(EvaluationContext(), "fallback"), "fallback");
}
