/*
 * Checks how functions in the older "stops" form become expressions. JSON text goes through
 * legacy<T>(), which parses and converts it, and the outcome is compared either as text (the
 * serialized expression or the error message) or by running it through evaluated() at a zoom with
 * some feature properties. The output type T and the members "type", "property" and "default"
 * decide which expression comes out. The last test sends the same kind of JSON through the general
 * property value conversion instead. The tests share no mutable state, so their order does not
 * matter.
 */
#include <vdr/style/conversion/legacy_function.hpp>
#include <vdr/style/conversion/property_value.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/util/style_types.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "style_test_util.hpp"

#include <support/log_capture.hpp>

using namespace vdr;
using namespace vdr::style;
using vdr::style::conversion::ConversionError;
using vdr::style::conversion::ConvertibleValue;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

namespace {

// Outcome of one conversion: the property is set on success, otherwise the message says why there
// is none. Keeping both lets one table compare good and bad input through text().
template <typename T>
struct Converted {
    std::optional<ExpressionProperty<T>> property;
    // Copied from the error whatever the outcome, so it has a meaning only while the property is
    // empty.
    std::string message;

    // The expression's JSON form, or the message of the failure.
    std::string text() const { return property ? stringify(property->getExpression().serialize()) : message; }
};

// Converts one function and records a refusal in the result instead of failing the test, since
// many tests expect one. JSON that does not parse is a mistake in the test itself and does fail
// it. T picks the conversion and with it the kind of curve used when "type" is absent;
// convertTokens asks for "{name}" in text outputs to become a property lookup.
template <typename T>
Converted<T> legacy(const std::string& json, bool convertTokens = false) {
    Converted<T> result;
    ConversionError error;
    // The parser and the conversion report into the same error object. The conversion has to
    // finish inside the callback, which is where the parsed value is available.
    const bool parsed = conversion::withJsonDocument(json, error, [&](const ConvertibleValue& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            // No property holds plain text; the shared conversion serves it.
            if (auto expression = conversion::convertLegacyFunction(type::String, value, error, convertTokens))
                result.property.emplace(std::move(expression));
        } else {
            result.property = conversion::convertLegacyFunction<T>(value, error, convertTokens);
        }
    });
    EXPECT_TRUE(parsed) << json;
    result.message = error.message;
    return result;
}

// Evaluates a converted property at one zoom for one feature; the conversion must have succeeded.
// T() is passed as the fallback, so an expression that fails and has no default gives 0 or an
// empty string, and the tests below use that to recognise error branches.
template <typename T>
T evaluated(const Converted<T>& converted, float zoom, const PropertyMap& properties = {}) {
    EXPECT_TRUE(converted.property) << converted.message;
    // Named, because the context takes the feature's address and needs it during evaluate().
    const TestFeature feature(properties);
    return converted.property->evaluate(EvaluationContext(zoom, &feature), T());
}

// A fragment without braces: the tests that use it put "{" and "}" around it to get a full
// function.
const std::string stops = R"("stops": [[0, 1], [10, 5]])";

}  // namespace

// Without a "type", an output that can be interpolated, such as float, becomes an interpolate
// curve, and the other types tried here become a step.
TEST(LegacyFunction, KindFollowsTheOutputType) {
    const std::string function = "{" + stops + "}";
    EXPECT_EQ(legacy<float>(function).text(), R"(["interpolate",["linear"],["zoom"],0.0,1.0,10.0,5.0])");
    // A step has no input for its first output: the stop at 0 disappears from the text, and true
    // holds for everything below 10.
    EXPECT_EQ(legacy<bool>(R"({"stops": [[0, true], [10, false]]})").text(), R"(["step",["zoom"],true,10.0,false])");
    EXPECT_EQ(legacy<std::string>(R"({"stops": [[0, "a"], [10, "b"]]})").text(), R"(["step",["zoom"],"a",10.0,"b"])");
    EXPECT_EQ(legacy<LineCapType>(R"({"stops": [[0, "butt"], [10, "round"]]})").text(),
              R"(["step",["zoom"],"butt",10.0,"round"])");
    EXPECT_EQ(legacy<ResolvedImage>(R"({"stops": [[0, "a"], [10, "b"]]})").text(),
              R"(["step",["zoom"],{"available":false,"name":"a"},10.0,{"available":false,"name":"b"}])");
    // Colour names are parsed during conversion, so the text holds rgba values, with channels up
    // to 255 and alpha up to 1.
    EXPECT_EQ(legacy<Color>(R"({"type": "exponential", "stops": [[0, "red"], [10, "blue"]]})").text(),
              R"(["interpolate",["linear"],["zoom"],0.0,["rgba",255.0,0.0,0.0,1.0],10.0,["rgba",0.0,0.0,255.0,1.0]])");

    struct Case {
        // Owns its text, because text() returns a temporary while the table is being built.
        std::string text;
        const char* expected;
    };
    // Exponential needs an output that can be interpolated, which strings and booleans are not.
    // Type names are case-sensitive, and categorical and identity are refused without a "property"
    // to read. The last two rows differ in their stops alone: the malformed stop is reported ahead
    // of the unknown type, so the stop's shape is checked first.
    const Case unsupported[] = {
        {legacy<std::string>(R"({"type": "exponential", "stops": [[0, "a"]]})").text(), "unsupported function type"},
        {legacy<bool>(R"({"type": "exponential", "stops": [[0, true]]})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": 1, "stops": [[0, 1]]})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": "Interval", "stops": [[0, 1]]})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": "categorical", "stops": [[0, 1]]})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": "identity"})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": "nope", "property": "p", "stops": [[1, 2]]})").text(), "unsupported function type"},
        {legacy<float>(R"({"type": "nope", "property": "p", "stops": [1]})").text(), "function stop must be an array"},
    };
    for (const auto& c : unsupported)
        EXPECT_EQ(c.text, c.expected);
}

// Pins the message for malformed input. Where a row breaks more than one rule, its message also
// fixes the order of the checks.
TEST(LegacyFunction, StructureErrors) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // In a property function the first stop decides how the rest are read. The type of its label
    // is binding, so after "a" the label 2 fails as a non-string. Numbers are not taken from text:
    // "1" is refused both as an input and as an output. For a two-number array, the value 1, the
    // array [1] and the array [1, "a"] fail with three different messages.
    const Case cases[] = {
        {legacy<float>("[1]").text(), "function must be an object"},
        {legacy<float>(R"({"property": 5, "stops": [[0, 1]]})").text(), "function property must be a string"},
        {legacy<float>(R"({"property": "p"})").text(), "function value must specify stops"},
        {legacy<float>(R"({"property": "p", "stops": {}})").text(), "function stops must be an array"},
        {legacy<float>(R"({"property": "p", "stops": []})").text(), "function must have at least one stop"},
        {legacy<float>(R"({"property": "p", "stops": [[1]]})").text(), "function stop must have two elements"},
        {legacy<float>(R"({"stops": []})").text(), "function must have at least one stop"},
        {legacy<float>(R"({"stops": [[0, 1], [1, 2, 3]]})").text(), "function stop must have two elements"},
        {legacy<float>(R"({"stops": [[0, 1], ["1", 2]]})").text(), "value must be a number"},
        {legacy<float>(R"({"stops": [[0, "1"]]})").text(), "value must be a number"},
        // Composite stops exist only with "property".
        {legacy<float>(R"({"stops": [[{"zoom": 0, "value": 1}, 1]]})").text(), "value must be a number"},
        {legacy<float>(R"({"property": "p", "stops": [[{"zoom": 0}, 1]]})").text(), "stop must specify value"},
        {legacy<float>(R"({"property": "p", "stops": [[{"zoom": 0, "value": null}, 1]]})").text(),
         "stop domain value must be a number, string, or boolean"},
        {legacy<float>(R"({"property": "p", "type": "exponential", "stops": [[{"zoom": 0, "value": "a"}, 1]]})").text(),
         "unsupported function type"},
        {legacy<float>(R"({"property": "p", "type": "categorical", "stops": [[[1], 1]]})").text(),
         "stop domain value must be a number, string, or boolean"},
        {legacy<float>(R"({"property": "p", "type": "categorical", "stops": [["a", 1], [2, 2]]})").text(),
         "value must be a string"},
        {legacy<float>(R"({"stops": [[0, 1]], "base": "2"})").text(), "function base must be a number"},
        // Stop errors come before the base's.
        {legacy<float>(R"({"stops": [[0, "x"]], "base": "2"})").text(), "value must be a number"},
        {legacy<std::array<float, 2>>(R"({"stops": [[0, [1]]]})").text(), "value must be an array of length 2"},
        {legacy<std::array<float, 2>>(R"({"stops": [[0, 1]]})").text(), "value must be an array"},
        {legacy<std::array<float, 2>>(R"({"stops": [[0, [1, "a"]]]})").text(), "value must be an array of numbers"},
        {legacy<std::vector<std::string>>(R"({"stops": [[0, ["a", 1]]]})").text(), "value must be an array of strings"},
        {legacy<Color>(R"({"stops": [[0, "nope"]]})").text(), "value must be a valid color"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(LegacyFunction, IntervalAndExponentialStops) {
    const auto interval = legacy<std::string>(R"({"type": "interval", "stops": [[0, "A"], [5, "B"]]})");
    EXPECT_EQ(interval.text(), R"(["step",["zoom"],"A",5.0,"B"])");
    // An interval includes its own stop, so 5 already gives "B". 3 is still in the first interval,
    // and -2, below the first stop, takes the first output too.
    for (const auto& [zoom, expected] : {std::pair{3.0f, "A"}, {-2.0f, "A"}, {5.0f, "B"}, {20.0f, "B"}})
        EXPECT_EQ(evaluated(interval, zoom), expected) << zoom;

    // Any first input reads from minus infinity.
    EXPECT_EQ(evaluated(legacy<float>(R"({"type": "interval", "stops": [[3, 1], [5, 2]]})"), 0), 1.0f);

    // Stops are sorted by input, so their order in the JSON does not matter: the stop at 0 comes
    // out first, with its output 2.
    EXPECT_EQ(legacy<float>(R"({"stops": [[10, 1], [0, 2]]})").text(),
              R"(["interpolate",["linear"],["zoom"],0.0,2.0,10.0,1.0])");
    // Of two stops with the same input the earlier one wins; the output 2 is dropped.
    EXPECT_EQ(legacy<float>(R"({"stops": [[0, 1], [0, 2]]})").text(), R"(["interpolate",["linear"],["zoom"],0.0,1.0])");
    const auto base2 = legacy<float>(R"({"stops": [[0, 0], [10, 30]], "base": 2})");
    EXPECT_EQ(base2.text(), R"(["interpolate",["exponential",2.0],["zoom"],0.0,0.0,10.0,30.0])");
    // (2^5 - 1) / (2^10 - 1) of the way.
    EXPECT_NEAR(evaluated(base2, 5), 30.0 * 31 / 1023, 1e-4);
    // Base 1 is the exponential interpolator too, and inputs are read as floats.
    const auto tenth = legacy<float>(R"({"stops": [[0.1, 1]]})");
    // The cast below needs a property whose top expression is an interpolate. A float function
    // without a "type" gives one, even with a single stop.
    ASSERT_TRUE(tenth.property);
    const auto& curve = static_cast<const InterpolateExpression&>(tenth.property->getExpression());
    // Base 1 serializes as "linear", so the text alone could not show which interpolator is held.
    EXPECT_EQ(curve.getInterpolator(), Interpolator(ExponentialInterpolator{1.0}));
    // 0.1 as a float is about 0.1000000015, so a comparison with the double 0.1 would fail.
    EXPECT_EQ(curve.getStops().begin()->first, double(0.1f));

    // With a "property" the curve reads the feature instead of the zoom and asserts that the value
    // is a number. A size of 5 is halfway from 0 to 10 and gives 10, halfway to 20; the zoom
    // passed in has no effect.
    const auto property = legacy<float>(R"({"property": "size", "stops": [[0, 0], [10, 20]]})");
    EXPECT_EQ(property.text(), R"(["interpolate",["linear"],["number",["get","size"]],0.0,0.0,10.0,20.0])");
    EXPECT_EQ(evaluated(property, 0, {{"size", FeatureValue(5.0)}}), 10.0f);
    EXPECT_EQ(legacy<float>(R"({"property": "size", "type": "interval", "stops": [[0, 0], [10, 20]]})").text(),
              R"(["step",["number",["get","size"]],0.0,10.0,20.0])");
}

TEST(LegacyFunction, CategoricalStops) {
    // Numeric labels are cut to integers toward zero. 1.2 becomes 1, which the first stop already
    // holds, so "other" is dropped; 2.7 becomes 2 and -2.7 becomes -2.
    const auto numbers = legacy<std::string>(R"({"property": "p", "type": "categorical",
                                "stops": [[1, "one"], [1.2, "other"], [2.7, "two"], [-2.7, "minus"]]})");
    ASSERT_TRUE(numbers.property) << numbers.message;
    // The feature's number is not cut. An input of 2.7 matches no label, not even the one written
    // as 2.7, and without a default the result is the empty string that evaluated() passes as
    // fallback.
    for (const auto& [input, expected] : std::initializer_list<std::pair<double, const char*>>{
             {1, "one"}, {2, "two"}, {-2, "minus"}, {2.7, ""}, {3, ""}})
        EXPECT_EQ(evaluated(numbers, 0, {{"p", FeatureValue(input)}}), expected) << input;

    // With a "default", a label that has no stop, such as "z", gives 7 instead of an error.
    const auto strings = legacy<float>(R"({"property": "k", "type": "categorical", "stops": [["a", 1], ["b", 2]],
                                          "default": 7})");
    EXPECT_EQ(evaluated(strings, 0, {{"k", FeatureValue(std::string("b"))}}), 2.0f);
    EXPECT_EQ(evaluated(strings, 0, {{"k", FeatureValue(std::string("z"))}}), 7.0f);

    // Boolean labels become a case with one branch for true, one for false and a last operand for
    // values that are neither. A label without a stop, here false, gets an error as its branch.
    const auto onlyTrue = legacy<float>(R"({"property": "b", "type": "categorical", "stops": [[true, 1]]})");
    EXPECT_EQ(onlyTrue.text(), R"(["case",["==",["get","b"],true],1.0,["==",["get","b"],false],["error"],["error"]])");
    EXPECT_EQ(evaluated(onlyTrue, 0, {{"b", FeatureValue(true)}}), 1.0f);
    // The error branches fail, and the property falls back to its caller's default.
    EXPECT_EQ(evaluated(onlyTrue, 0, {{"b", FeatureValue(false)}}), 0.0f);
    const auto withDefault =
        legacy<float>(R"({"property": "b", "type": "categorical", "stops": [[true, 1]], "default": 3})");
    // The default fills the last operand; the missing false label keeps its error. The string "x"
    // equals neither boolean and so reaches the 3.
    EXPECT_EQ(withDefault.text(), R"(["case",["==",["get","b"],true],1.0,["==",["get","b"],false],["error"],3.0])");
    EXPECT_EQ(evaluated(withDefault, 0, {{"b", FeatureValue(std::string("x"))}}), 3.0f);

    // A property categorical function never reads "base".
    EXPECT_TRUE(
        legacy<float>(R"({"property": "k", "type": "categorical", "stops": [["a", 1]], "base": "x"})").property);
}

// Labels end up as 64-bit integers. Converting 1e30 directly would be undefined behaviour in C++,
// so values beyond the range are clamped to its ends. 16777217 is 2^24 + 1, which a float cannot
// hold; it comes out as 16777216 because labels are read as floats. The match lists its labels in
// ascending order, not in the order of the stops.
TEST(LegacyFunction, CategoricalLabelsBeyondTheIntegerRangeSaturate) {
    const auto big = legacy<float>(R"({"property": "p", "type": "categorical",
                                      "stops": [[1e30, 1], [-1e30, 2], [16777217, 3]]})");
    ASSERT_TRUE(big.property) << big.message;
    EXPECT_EQ(big.text(),
              R"(["match",["get","p"],-9223372036854775808,2.0,16777216,3.0,9223372036854775807,1.0,["error"]])");
}

// An identity function needs no stops: the feature's value is the output, passed through the
// assertion or coercion that suits T. Numbers and booleans are asserted, colours and padding are
// coerced, and an enumeration is asserted as a string.
TEST(LegacyFunction, IdentityFunctions) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {legacy<float>(R"({"type": "identity", "property": "n"})").text(), R"(["number",["get","n"]])"},
        {legacy<float>(R"({"type": "identity", "property": "n", "default": 4})").text(),
         R"(["number",["get","n"],4.0])"},
        {legacy<bool>(R"({"type": "identity", "property": "n"})").text(), R"(["boolean",["get","n"]])"},
        {legacy<LineJoinType>(R"({"type": "identity", "property": "n"})").text(), R"(["string",["get","n"]])"},
        {legacy<std::array<float, 2>>(R"({"type": "identity", "property": "n"})").text(),
         R"(["array","number",2,["get","n"]])"},
        {legacy<Color>(R"({"type": "identity", "property": "n"})").text(), R"(["to-color",["get","n"]])"},
        {legacy<Padding>(R"({"type": "identity", "property": "n"})").text(), R"(["to-padding",["get","n"]])"},
        {legacy<Formatted>(R"({"type": "identity", "property": "n"})").text(), R"(["format",["get","n"],{}])"},
        {legacy<ResolvedImage>(R"({"type": "identity", "property": "n"})").text(), R"(["image",["get","n"]])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
    // The string "x" fails the number assertion, so the assertion's next argument, the default 4,
    // is used.
    const auto identity = legacy<float>(R"({"type": "identity", "property": "n", "default": 4})");
    EXPECT_EQ(evaluated(identity, 0, {{"n", FeatureValue(2.5)}}), 2.5f);
    EXPECT_EQ(evaluated(identity, 0, {{"n", FeatureValue(std::string("x"))}}), 4.0f);
}

// A default can end up in two places: inside the expression, when the function reads a feature
// property, and in the property's defaultValue, which stands in when the expression as a whole
// fails.
TEST(LegacyFunction, Defaults) {
    // A zoom function keeps its bare curve; its default is the property's (below).
    const auto zoom = legacy<float>(R"({"stops": [[0, 1]], "default": 2})");
    EXPECT_EQ(zoom.text(), R"(["interpolate",["linear"],["zoom"],0.0,1.0])");
    EXPECT_EQ(zoom.property->defaultValue, 2.0f);
    const auto colour = legacy<Color>(R"({"property": "p", "type": "interval", "stops": [[0, "red"]],
                                         "default": "blue"})");
    // The typeof test guards the number assertion: a string would make that assertion fail, so it
    // is sent to the default branch before the step is reached.
    EXPECT_EQ(colour.text(),
              R"(["case",["==",["typeof",["get","p"]],"number"],)"
              R"(["step",["number",["get","p"]],["rgba",255.0,0.0,0.0,1.0]],["rgba",0.0,0.0,255.0,1.0]])");
    EXPECT_EQ(colour.property->defaultValue, (Color{0, 0, 1, 1}));
    EXPECT_EQ(evaluated(colour, 0, {{"p", FeatureValue(std::string("x"))}}), (Color{0, 0, 1, 1}));
    // Without a "default" the optional stays empty, which can be told apart from a default of 0.
    EXPECT_FALSE(legacy<float>(R"({"stops": [[0, 1]]})").property->defaultValue);

    // An invalid default fails the whole conversion, and the prefix tells it from the same error
    // in a stop. A null counts as a default that is present and wrong, not as one left out.
    EXPECT_EQ(legacy<Color>(R"({"stops": [[0, "red"]], "default": "nope"})").text(),
              R"(wrong type for "default": value must be a valid color)");
    EXPECT_EQ(legacy<float>(R"({"stops": [[0, 1]], "default": null})").text(),
              R"(wrong type for "default": value must be a number)");

    // A default only the constant converter takes: kept as the value, not in the expression.
    const auto image = legacy<ResolvedImage>(R"({"stops": [[0, "a"]], "default": [["b"]]})");
    ASSERT_TRUE(image.property);
    EXPECT_EQ(image.text(), R"(["step",["zoom"],{"available":false,"name":"a"}])");
    EXPECT_EQ(image.property->defaultValue, ResolvedImage("b"));
}

// A zoom curve wrapped in a case is no longer the property's top-level curve:
// the property would log "Invalid Expression" for a valid style and lose the
// curve's interpolation factor and covering stops.
TEST(LegacyFunction, ZoomFunctionsWithADefaultKeepTheirZoomCurve) {
    // Has to exist before the first conversion, since the loop at the end searches what was logged
    // along the way.
    vdr::test::LogCapture log;
    struct Case {
        const char* plain;
        const char* withDefault;
    };
    // The two functions of a pair differ in the "default" alone, so the plain one supplies the
    // expected results for the other. The pairs cover a linear curve, an exponential one and a
    // step.
    const Case numbers[] = {
        {R"({"stops": [[0, 10], [20, 30]]})", R"({"stops": [[0, 10], [20, 30]], "default": 12})"},
        {R"({"stops": [[0, 0], [10, 30]], "base": 2})", R"({"stops": [[0, 0], [10, 30]], "base": 2, "default": 1})"},
        {R"({"type": "interval", "stops": [[0, 1], [10, 5]]})",
         R"({"type": "interval", "stops": [[0, 1], [10, 5]], "default": 2})"},
    };
    for (const auto& c : numbers) {
        const auto plain = legacy<float>(c.plain);
        const auto wrapped = legacy<float>(c.withDefault);
        ASSERT_TRUE(plain.property && wrapped.property) << c.withDefault;
        const ExpressionProperty<float>& p = *plain.property;
        const ExpressionProperty<float>& w = *wrapped.property;
        // A null here would mean that no top-level zoom curve was found.
        EXPECT_FALSE(w.zoomCurve.is<std::nullptr_t>()) << c.withDefault;
        EXPECT_EQ(w.zoomCurve.is<const StepExpression*>(), p.zoomCurve.is<const StepExpression*>()) << c.withDefault;
        EXPECT_EQ(w.isZoomInterpolatable, p.isZoomInterpolatable) << c.withDefault;
        // From 9 the range to zoom + 1 ends exactly on the stop at 10, and 15 lies past the last
        // stop of the second and third pairs, so ranges inside and outside the stops are compared.
        for (const float zoom : {0.0f, 2.5f, 5.0f, 9.0f, 15.0f}) {
            EXPECT_EQ(w.interpolationFactor({zoom, zoom + 1}, zoom + 0.5f),
                      p.interpolationFactor({zoom, zoom + 1}, zoom + 0.5f))
                << c.withDefault << " at " << zoom;
            EXPECT_EQ(w.getCoveringStops(zoom, zoom + 1), p.getCoveringStops(zoom, zoom + 1))
                << c.withDefault << " at " << zoom;
            EXPECT_EQ(w.evaluate(zoom), p.evaluate(zoom)) << c.withDefault << " at " << zoom;
        }
        EXPECT_TRUE(w.defaultValue);
        // Without a zoom to read, the property's default still stands in.
        EXPECT_EQ(w.evaluate(EvaluationContext(), -1.0f), *w.defaultValue) << c.withDefault;
    }
    const auto exponential = legacy<float>(numbers[0].withDefault);
    EXPECT_TRUE(exponential.property->isZoomInterpolatable);
    // On a linear curve 5 is a quarter of the way from 0 to 20.
    EXPECT_FLOAT_EQ(exponential.property->interpolationFactor({0, 20}, 5), 0.25f);

    const auto colour = legacy<Color>(R"({"stops": [[0, "red"], [10, "blue"]], "default": "white"})");
    ASSERT_TRUE(colour.property) << colour.message;
    EXPECT_TRUE(colour.property->isZoomInterpolatable);
    EXPECT_FLOAT_EQ(colour.property->interpolationFactor({0, 10}, 5), 0.5f);
    const auto cap = legacy<LineCapType>(R"({"stops": [[0, "butt"], [10, "round"]], "default": "square"})");
    ASSERT_TRUE(cap.property) << cap.message;
    // An enumeration cannot be interpolated, so its zoom curve is a step. At zoom 12 its last stop
    // applies, not the default "square".
    EXPECT_TRUE(cap.property->zoomCurve.is<const StepExpression*>());
    EXPECT_EQ(cap.property->evaluate(12), LineCapType::Round);

    for (const auto& line : log.all())
        EXPECT_EQ(line.find("Invalid Expression"), std::string::npos) << line;
}

// Composite stops take a zoom and a property value together. Stops with the same zoom are grouped
// into one inner curve over the property, and an outer curve over the zoom joins the groups. The
// result depends on both inputs, so the property is constant in neither.
TEST(LegacyFunction, CompositeFunctions) {
    const auto number = legacy<float>(R"({"property": "p", "stops": [
        [{"zoom": 0, "value": 0}, 0], [{"zoom": 0, "value": 10}, 10],
        [{"zoom": 10, "value": 0}, 100], [{"zoom": 10, "value": 10}, 200]]})");
    EXPECT_EQ(number.text(), R"(["interpolate",["linear"],["zoom"],)"
                             R"(0.0,["interpolate",["linear"],["number",["get","p"]],0.0,0.0,10.0,10.0],)"
                             R"(10.0,["interpolate",["linear"],["number",["get","p"]],0.0,100.0,10.0,200.0]])");
    // Halfway between 5 at zoom 0 and 150 at zoom 10.
    EXPECT_EQ(evaluated(number, 5, {{"p", FeatureValue(5.0)}}), 77.5f);
    EXPECT_FALSE(number.property->isFeatureConstant);
    EXPECT_FALSE(number.property->isZoomConstant);

    const auto text = legacy<std::string>(R"({"property": "p", "stops": [
        [{"zoom": 0, "value": 0}, "a"], [{"zoom": 10, "value": 0}, "b"]]})");
    // Text cannot be interpolated, so both levels are steps. The outer one keeps its first zoom in
    // the text, unlike the inner ones, yet a zoom of -1 still takes its first output.
    EXPECT_EQ(text.text(),
              R"(["step",["zoom"],0.0,["step",["number",["get","p"]],"a"],10.0,["step",["number",["get","p"]],"b"]])");
    EXPECT_EQ(evaluated(text, -1, {{"p", FeatureValue(1.0)}}), "a");
    EXPECT_EQ(evaluated(text, 12, {{"p", FeatureValue(1.0)}}), "b");

    const auto categorical = legacy<float>(R"({"property": "k", "type": "categorical", "default": 9, "stops": [
        [{"zoom": 0, "value": "a"}, 1], [{"zoom": 10, "value": "a"}, 11], [{"zoom": 10, "value": "b"}, 12]]})");
    // "a" is 1 at zoom 0 and 11 at zoom 10, so zoom 5 gives 6: labels are matched exactly while
    // the zoom is still interpolated.
    EXPECT_EQ(evaluated(categorical, 5, {{"k", FeatureValue(std::string("a"))}}), 6.0f);
    // "z" has no stop at either zoom, so the default 9 is the result.
    EXPECT_EQ(evaluated(categorical, 10, {{"k", FeatureValue(std::string("z"))}}), 9.0f);
    const auto flags = legacy<float>(R"({"property": "b", "type": "categorical", "stops": [
        [{"zoom": 0, "value": true}, 1], [{"zoom": 0, "value": false}, 2]]})");
    EXPECT_EQ(evaluated(flags, 0, {{"b", FeatureValue(false)}}), 2.0f);

    struct Case {
        std::string text;
        const char* expected;
    };
    // A composite categorical function does read "base", unlike one with plain labels. The first
    // stop settles that inputs are objects and what type their values have, so a later bare 3, or
    // the value "a" after a 1, is refused. A value missing from a later stop is reported for the
    // "stop input", while the same gap in the first stop gives "stop must specify value".
    const Case cases[] = {
        {legacy<float>(R"({"property": "k", "type": "categorical", "base": "x",
                           "stops": [[{"zoom": 0, "value": "a"}, 1]]})")
             .text(),
         "function base must be a number"},
        {legacy<float>(R"({"property": "p", "stops": [[{"value": 1}, 1]]})").text(), "stop input must specify zoom"},
        {legacy<float>(R"({"property": "p", "stops": [[{"zoom": 0, "value": 1}, 1], [3, 1]]})").text(),
         "stop input must be an object"},
        {legacy<float>(R"({"property": "p", "stops": [[{"zoom": 0, "value": 1}, 1], [{"zoom": 1}, 1]]})").text(),
         "stop input must specify value"},
        {legacy<float>(R"({"property": "p", "stops": [[{"zoom": 0, "value": 1}, 1], [{"zoom": 1, "value": "a"}, 1]]})")
             .text(),
         "value must be a number"},
        {legacy<float>(R"({"property": "b", "type": "interval", "stops": [[{"zoom": 0, "value": true}, 1]]})").text(),
         "unsupported function type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(LegacyFunction, TokensOnlyInZoomFunctions) {
    // With the flag set, "{name}" becomes a lookup of that property turned into a string. The stop
    // without a token is wrapped in to-string as well.
    EXPECT_EQ(
        legacy<Formatted>(R"({"stops": [[0, "plain"], [5, "{name}"]]})", true).text(),
        R"(["step",["zoom"],["format",["to-string","plain"],{}],5.0,["format",["to-string",["get","name"]],{}]])");
    EXPECT_EQ(legacy<ResolvedImage>(R"({"stops": [[0, "{kind}"]]})", true).text(),
              R"(["step",["zoom"],["image",["image",["to-string",["get","kind"]]]]])");
    // Without the flag the braces are ordinary text.
    EXPECT_EQ(legacy<Formatted>(R"({"stops": [[0, "{name}"]]})", false).text(),
              R"(["step",["zoom"],["format","{name}",{}]])");
    // The flag has no effect once the function reads a property: the braces stay in the output.
    EXPECT_EQ(legacy<Formatted>(R"({"property": "p", "type": "categorical", "stops": [["a", "{name}"]]})", true).text(),
              R"(["match",["get","p"],"a",["format","{name}",{}],["error"]])");
}

TEST(LegacyFunction, ThroughThePropertyValueConverter) {
    std::string error;
    // A zoom function is accepted although the first flag forbids data expressions, because it
    // reads nothing from a feature.
    const auto zoom = style::test::fromJson<StyleValue<float>>("{" + stops + "}", error, false, false);
    ASSERT_TRUE(zoom) << error;
    ASSERT_TRUE(zoom->isExpression());
    EXPECT_FALSE(zoom->asExpression().isZoomConstant);
    // Reading "size" makes the function depend on the feature, so it is refused while the first
    // flag is false and becomes data-driven once it is true.
    EXPECT_EQ(
        style::test::conversionMessage<StyleValue<float>>(R"({"property": "size", "stops": [[0, 1]]})", false, false),
        "data expressions not supported");
    EXPECT_TRUE(
        style::test::fromJson<StyleValue<float>>(R"({"property": "size", "stops": [[0, 1]]})", error, true, false)
            ->isDataDriven());
    // A function that depends on nothing still has to be a literal.
    EXPECT_EQ(
        style::test::conversionMessage<StyleValue<float>>(R"({"type": "identity", "property": "p"})", false, false),
        "data expressions not supported");
}
