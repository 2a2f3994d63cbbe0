/*
 * Checks curve expressions from JSON text to result: parsing, evaluation, serialisation, equality
 * and the search for the zoom curve that drives a property. Most cases pass JSON to a helper and
 * compare one string, which starts with "value", "failure" or "parse" according to the stage that
 * produced it. Where a test needs the curve itself, it parses first and then casts to the concrete
 * expression class, so the JSON's operator must match the cast. The zoom curve tests go on to
 * nested expressions, where the position of a curve decides whether it is accepted.
 */
#include <vdr/style/expression/interpolate.hpp>
#include <vdr/style/expression/step.hpp>
#include <vdr/style/expression/zoom_curve.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <chrono>
#include <cmath>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::Case;
using vdr::style::test::evaluateJson;
using vdr::style::test::expectAll;
using vdr::style::test::parseExpression;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

namespace {
// The context carries a zoom and no feature, so this suits expressions that read nothing but the
// zoom.
std::string atZoom(const char* json, float zoom) {
    return evaluateJson(json, EvaluationContext(zoom));
}
}  // namespace

TEST(Interpolate, Numbers) {
    // Zoom 5 lies halfway between the stops, giving 10 + 0.5 * (20 - 10) = 15. Outside the stops
    // the nearest output is held, so -5 gives 10 and 15 gives 20.
    const char* linear = "[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 10, 10, 20]";
    const std::pair<float, const char*> rows[] = {
        {-5, "value 10"}, {0, "value 10"}, {5, "value 15"}, {10, "value 20"}, {15, "value 20"}};
    for (const auto& [zoom, outcome] : rows)
        EXPECT_EQ(atZoom(linear, zoom), outcome) << zoom;
    EXPECT_EQ(atZoom("[\"interpolate\", [\"linear\"], [\"zoom\"], 3, 7]", 100), "value 7");
    auto exponential = parseExpression("[\"interpolate\", [\"exponential\", 2], [\"zoom\"], 0, 0, 10, 1023]");
    // With base 2 the factor is (2^5 - 1) / (2^10 - 1) = 31 / 1023, and the output range of 1023
    // turns that into 31.
    EXPECT_NEAR(exponential->evaluate(EvaluationContext(5.f)).value().getDouble(), 31, 1e-5);
    // An extra argument after "linear" is accepted and has no effect.
    EXPECT_EQ(atZoom("[\"interpolate\", [\"linear\", 5], [\"zoom\"], 0, 0, 10, 10]", 5), "value 5");
    // At an inner stop only that stop's output is evaluated.
    EXPECT_EQ(atZoom("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 5, 2, 10, [\"error\", \"x\"]]", 5), "value 2");
    // Dividing 0 by 0 gives NaN, which has no place among the stops, so evaluation must fail
    // rather than pick an output. The temporary feature lives until the end of the full
    // expression, long enough for the pointer in the context.
    EXPECT_EQ(evaluateJson("[\"interpolate\", [\"linear\"], [\"/\", [\"get\", \"a\"], [\"get\", \"a\"]], 0, 1, 1, 2]",
                           EvaluationContext(&*std::make_unique<TestFeature>(PropertyMap{{"a", 0.0}}))),
              "failure Input is not a number.");
    auto cubic = parseExpression("[\"interpolate\", [\"cubic-bezier\", 0.25, 0.1, 0.25, 1], [\"zoom\"], 0, 0, 10, 1]");
    ASSERT_TRUE(cubic);
    // Halfway along the input this curve is well above the straight line: a curve parameter of
    // about 0.7 gives x = 0.5 and y = 0.8. The bounds leave room for the solver's rounding.
    const double half = cubic->evaluate(EvaluationContext(5.f)).value().getDouble();
    EXPECT_GT(half, 0.5);
    EXPECT_LT(half, 1.0);
}

TEST(Interpolate, OtherOutputTypes) {
    // The expected type is what makes the two strings colours; plain strings cannot be
    // interpolated. Halfway, the stored components are 0.5, 0, 0, 0.5, and printing divides by
    // alpha, so red shows as 255 again.
    EXPECT_EQ(evaluateJson("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, \"red\", 10, \"transparent\"]",
                           EvaluationContext(5.f), type::Color),
              "value \"rgba(255,0,0,0.5)\"");
    // Premultiplied components are interpolated as stored.
    auto colour =
        parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, \"red\", 10, \"transparent\"]", type::Color);
    EXPECT_EQ(colour->evaluate(EvaluationContext(5.f)).value(), ExpressionValue(Color{0.5f, 0, 0, 0.5f}));
    // Arrays are blended element by element: 0 to 10 gives 5 and 10 to 20 gives 15.
    EXPECT_EQ(atZoom("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"literal\", [0, 10]], 10, [\"literal\", [10, "
                     "20]]]",
                     5),
              "value [5,15]");
    // The outputs are plain numbers, yet with this expected type the result is a padding, here 5
    // on all sides.
    auto padding = parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 0, 10, 10]", type::Padding);
    ASSERT_TRUE(padding);
    EXPECT_EQ(padding->evaluate(EvaluationContext(5.f)).value(), ExpressionValue(Padding(5.f)));
    // Only the offsets are blended. The anchor name has to be the same at both stops and is
    // carried over.
    auto anchors = parseExpression(
        "[\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"literal\", [\"top\", [0, 0]]], 10, [\"literal\", "
        "[\"top\", [10, 20]]]]",
        type::VariableAnchorOffsetCollection);
    ASSERT_TRUE(anchors);
    EXPECT_EQ(toString(anchors->evaluate(EvaluationContext(5.f)).value()), "[\"top\",[5.0,10.0]]");
}

TEST(Interpolate, MismatchedAnchorOffsetsFailInsteadOfThrowing) {
    // Whether two collections can be blended is known only at evaluation, so these expressions
    // parse and the mismatch comes back as a failed outcome.
    const auto expected = type::VariableAnchorOffsetCollection;
    auto lengths = parseExpression(
        "[\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"literal\", [\"top\", [0, 0]]], 10, [\"literal\", "
        "[\"top\", [1, 1], \"left\", [2, 2]]]]",
        expected);
    ASSERT_TRUE(lengths);
    EXPECT_EQ(test::describe(lengths->evaluate(EvaluationContext(5.f))),
              "failure Cannot interpolate values of different length. from: [\"top\",[0.0,0.0]], to: "
              "[\"top\",[1.0,1.0],\"left\",[2.0,2.0]]");
    // Exactly on a stop nothing is blended, so the same expression succeeds at zooms 0 and 10
    // although it fails in between.
    EXPECT_TRUE(lengths->evaluate(EvaluationContext(10.f)));
    EXPECT_TRUE(lengths->evaluate(EvaluationContext(0.f)));
    // Here both collections have one entry, so the length check passes and the differing anchor
    // names at index 0 cause the failure.
    auto anchors = parseExpression(
        "[\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"literal\", [\"top\", [0, 0]]], 10, [\"literal\", "
        "[\"left\", [1, 1]]]]",
        expected);
    EXPECT_EQ(test::describe(anchors->evaluate(EvaluationContext(5.f))),
              "failure Cannot interpolate values containing mismatched anchors. index: 0from: top, to: left");
}

TEST(Interpolate, ParseErrors) {
    // The bracketed numbers in a message are the path from the root array to the bad element, the
    // operator being index 0. In the repeated stop case the second 1 sits at [5], after the
    // operator, type, input and first pair. Messages without a path concern the whole expression.
    // Argument counts leave out the operator, so four elements are reported as 3 arguments.
    expectAll({
        {"[\"interpolate\"]", "parse Expected an interpolation type expression."},
        {"[\"interpolate\", \"linear\", [\"zoom\"], 0, 1]", "parse Expected an interpolation type expression."},
        {"[\"interpolate\", [\"exponential\", 2, 3], [\"zoom\"], 0, 1]",
         "parse [1][1]: Exponential interpolation requires a numeric base."},
        {"[\"interpolate\", [\"exponential\", \"2\"], [\"zoom\"], 0, 1]",
         "parse [1][1]: Exponential interpolation requires a numeric base."},
        {"[\"interpolate\", [\"cubic-bezier\", 0.4, 0, 0.6, 1.5], [\"zoom\"], 0, 1]",
         "parse [1]: Cubic bezier interpolation requires four numeric arguments with values between 0 and 1."},
        {"[\"interpolate\", [\"Linear\"], [\"zoom\"], 0, 1]", "parse [1][0]: Unknown interpolation type Linear"},
        {"[\"interpolate\", [5], [\"zoom\"], 0, 1]", "parse [1][0]: Unknown interpolation type "},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0]", "parse Expected at least 4 arguments, but found only 3."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 2]", "parse Expected an even number of arguments."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], \"a\", 1]",
         "parse [3]: Input/output pairs for \"interpolate\" expressions must be defined using literal numeric values "
         "(not computed expressions) for the input values."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], [\"+\", 1], 1]",
         "parse [3]: Input/output pairs for \"interpolate\" expressions must be defined using literal numeric values "
         "(not computed expressions) for the input values."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 1, 1, 1, 2]",
         "parse [5]: Input/output pairs for \"interpolate\" expressions must be arranged with input values in "
         "strictly ascending order."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0, \"a\", 1, \"b\"]", "parse Type string is not interpolatable."},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 1, \"b\"]",
         "parse [6]: Expected number but found string instead."},
    });
}

TEST(Interpolate, SerialisationAndEquality) {
    // Base 1 grows evenly and is therefore written back as "linear", while base 2 keeps its name
    // and number. Whole numbers come back as doubles.
    EXPECT_EQ(
        stringify(parseExpression("[\"interpolate\", [\"exponential\", 1], [\"zoom\"], 0, 1, 5, 2]")->serialize()),
        "[\"interpolate\",[\"linear\"],[\"zoom\"],0.0,1.0,5.0,2.0]");
    EXPECT_EQ(stringify(parseExpression("[\"interpolate\", [\"exponential\", 2], [\"zoom\"], 0, 1]")->serialize()),
              "[\"interpolate\",[\"exponential\",2.0],[\"zoom\"],0.0,1.0]");
    const FeatureValue cubic =
        parseExpression("[\"interpolate\", [\"cubic-bezier\", 0.25, 0.1, 0.25, 1], [\"zoom\"], 0, 1]")->serialize();
    // The reference points into cubic, which has to stay alive while the controls are read.
    // Element 0 is the interpolation name, hence five elements and the i + 1 below.
    const auto& controls = cubic.get<FeatureValueArray>()[1].get<FeatureValueArray>();
    ASSERT_EQ(controls.size(), 5u);
    const double want[] = {0.25, 0.1, 0.25, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(controls[i + 1].get<double>(), want[i], 1e-12);

    // Equality covers the interpolation type and the stops: the same text parsed twice is equal,
    // while another type or one moved stop is not.
    auto a = parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 5, 2]");
    EXPECT_TRUE(a->equals(*parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 5, 2]")));
    EXPECT_FALSE(a->equals(*parseExpression("[\"interpolate\", [\"exponential\", 2], [\"zoom\"], 0, 1, 5, 2]")));
    EXPECT_FALSE(a->equals(*parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 6, 2]")));
    EXPECT_EQ(a->dependencies, ExpressionDependency::Zoom);
}

TEST(Interpolate, CoveringStopRange) {
    auto curve = parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 0, 10, 1, 20, 2]");
    // The stops are held by reference, so curve must outlive them. The cast is valid because the
    // text above has "interpolate" at its root.
    const auto& stops = static_cast<const InterpolateExpression&>(*curve).getStops();
    using Range = std::pair<float, float>;
    // The range runs from the last stop at or below the lower zoom to the first stop at or above
    // the upper one: 5 to 15 widens to 0 to 20. Past either end both values become the nearest
    // stop, and with no stops both are NaN.
    EXPECT_EQ(coveringStopRange(stops, 5, 15), Range(0, 20));
    EXPECT_EQ(coveringStopRange(stops, 10, 10), Range(10, 10));
    EXPECT_EQ(coveringStopRange(stops, 25, 30), Range(20, 20));
    EXPECT_EQ(coveringStopRange(stops, -5, -1), Range(0, 0));
    const auto none = coveringStopRange(StopMap{}, 0, 1);
    EXPECT_TRUE(std::isnan(none.first) && std::isnan(none.second));
    EXPECT_DOUBLE_EQ(static_cast<const InterpolateExpression&>(*curve).interpolationFactor({0, 10}, 2.5), 0.25);
}

TEST(Step, SelectsTheStopAtOrBelow) {
    // A stop belongs to its own output: 4.9 still gives "a" and 5 gives "b". Below the first stop
    // the leading output applies, however low the input is.
    const char* step = "[\"step\", [\"zoom\"], \"a\", 5, \"b\"]";
    const std::pair<float, const char*> rows[] = {
        {-1, "value \"a\""}, {4.9f, "value \"a\""}, {5, "value \"b\""}, {100, "value \"b\""}};
    for (const auto& [zoom, outcome] : rows)
        EXPECT_EQ(atZoom(step, zoom), outcome) << zoom;
    expectAll({
        {"[\"step\", [\"zoom\"], 1]", "parse Expected at least 4 arguments, but found only 2."},
        {"[\"step\", [\"zoom\"], 1, 2, 3, 4]", "parse Expected an even number of arguments."},
        {"[\"step\", [\"zoom\"], 1, \"x\", 3]",
         "parse [3]: Input/output pairs for \"step\" expressions must be defined using literal numeric values (not "
         "computed expressions) for the input values."},
        {"[\"step\", [\"zoom\"], 1, 5, 2, 5, 3]",
         "parse [5]: Input/output pairs for \"step\" expressions must be arranged with input values in strictly "
         "ascending order."},
        {"[\"step\", [\"zoom\"], 1, 5, \"b\"]", "parse [4]: Expected number but found string instead."},
    });
    // The first 0 is the output below all stops, followed by the pairs 1 to 10 and 2 to 20. Inputs
    // from 1.5 to 1.7 therefore lie between stops 1 and 2, and there are three possible outputs.
    // Serialising shows the number assertion that parsing put around the untyped "get".
    auto parsed = parseExpression("[\"step\", [\"get\", \"n\"], 0, 1, 10, 2, 20]");
    EXPECT_EQ(stringify(parsed->serialize()), "[\"step\",[\"number\",[\"get\",\"n\"]],0.0,1.0,10.0,2.0,20.0]");
    EXPECT_EQ(static_cast<const StepExpression&>(*parsed).getCoveringStops(1.5, 1.7), (std::pair<float, float>(1, 2)));
    // Only the number of possible outputs is checked, by turning it into an array of that many
    // nulls.
    EXPECT_EQ(test::stringify(FeatureValue(FeatureValueArray(parsed->possibleOutputValues().size(), NullValue()))),
              "[null,null,null]");
}

TEST(ZoomCurve, LocatesTheOneTopLevelCurve) {
    struct Row {
        const char* json;
        const char* result;  // "interpolate", "step", "none" or an error message
    };
    const char* topLevel =
        "\"zoom\" expression may only be used as input to a top-level \"step\" or \"interpolate\" expression.";
    const char* onlyOne = "Only one zoom-based \"step\" or \"interpolate\" subexpression may be used in an expression.";
    // A curve is accepted at the root or when reached through "let" or "coalesce"; inside "+" it
    // is not top-level. Two zoom curves are an error wherever they sit, even as outputs of a curve
    // driven by a feature property. That outer curve does not count by itself, so the last row
    // finds nothing.
    const Row rows[] = {
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 10, 2]", "interpolate"},
        {"[\"step\", [\"zoom\"], 1, 5, 2]", "step"},
        {"[\"coalesce\", [\"step\", [\"zoom\"], 1, 5, 2], 3]", "step"},
        {"[\"let\", \"a\", 1, [\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"var\", \"a\"], 5, 2]]", "interpolate"},
        {"[\"+\", [\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 10, 2], 1]", topLevel},
        {"[\"interpolate\", [\"linear\"], [\"zoom\"], 0, [\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 1, 2], 10, "
         "2]",
         onlyOne},
        {"[\"coalesce\", [\"step\", [\"zoom\"], 1, 5, 2], [\"step\", [\"zoom\"], 1, 6, 2]]", onlyOne},
        {"[\"interpolate\", [\"linear\"], [\"get\", \"x\"], 0, [\"step\", [\"zoom\"], 1, 5, 2], 10, [\"step\", "
         "[\"zoom\"], 1, 6, 2]]",
         onlyOne},
        {"[\"interpolate\", [\"linear\"], [\"get\", \"x\"], 0, 1, 10, 2]", "none"},
    };
    for (const auto& row : rows) {
        auto e = parseExpression(row.json);
        ASSERT_TRUE(e) << row.json;
        const ZoomCurveSearch r = locateZoomCurve(*e);
        std::string found = "none";
        // An empty result means that no zoom curve was found, which differs from holding an error.
        // The two curve kinds and the error are alternatives of one variant, so at most one branch
        // changes found.
        if (r) {
            if (r->is<const InterpolateExpression*>())
                found = "interpolate";
            if (r->is<const StepExpression*>())
                found = "step";
            if (const auto* failure = r->getIf<ExpressionParseError>()) {
                found = failure->message;
                EXPECT_EQ(failure->key, "");
            }
        }
        EXPECT_EQ(found, row.result) << row.json;
    }
    auto curve = parseExpression("[\"coalesce\", [\"step\", [\"zoom\"], 1, 5, 2], 3]");
    EXPECT_TRUE(locateZoomCurveOrLog(*curve).is<const StepExpression*>());
    // Where the plain search returns an empty optional, this variant returns a null pointer
    // alternative, so callers have one more case to handle.
    EXPECT_TRUE(locateZoomCurveOrLog(*parseExpression("[\"get\", \"x\"]")).is<std::nullptr_t>());
}

TEST(ZoomCurve, PropertyParse) {
    // Parsing for a property adds the zoom curve rules to ordinary parsing. An expression such as
    // "+" over the zoom is well formed but is refused here, and the reason is read from the
    // parser's errors.
    auto parse = [](const char* json) {
        ExpressionParser parser(type::Number);
        const auto document = test::parseJson(json);
        auto e = parser.parseForProperty(conversion::makeJsonConvertible(document));
        return e ? std::string("ok") : parser.joinedErrors();
    };
    EXPECT_EQ(parse("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 10, 2]"), "ok");
    EXPECT_EQ(parse("[\"+\", [\"zoom\"], 1]"),
              "\"zoom\" expression may only be used as input to a top-level \"step\" or \"interpolate\" expression.");
    EXPECT_EQ(parse("[\"step\", [\"zoom\"], 0, 5, [\"step\", [\"zoom\"], 1, 6, 2]]"),
              "Only one zoom-based \"step\" or \"interpolate\" subexpression may be used in an expression.");
}

// A let or coalesce is searched through its curve's child and then through all
// its children: nested thirty deep that was 2^30 searches.
TEST(ZoomCurve, NestedLetsAndCoalescesAreSearchedOnce) {
    const std::string curve = "[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 1, 10, 2]";
    for (const int levels : {10, 20, 30}) {
        SCOPED_TRACE(levels);
        std::string let = curve, coalesce = curve, mixed = curve;
        // Each pass wraps the previous text once more, so the curve stays innermost. The mixed
        // text starts with a "coalesce" and then alternates, covering the case where one kind of
        // wrapper hides the other.
        for (int i = 0; i < levels; ++i) {
            let = "[\"let\", \"a\", 1, " + let + "]";
            coalesce = "[\"coalesce\", " + coalesce + ", 1]";
            mixed = i % 2 ? "[\"let\", \"a\", 1, " + mixed + "]" : "[\"coalesce\", " + mixed + ", 1]";
        }
        for (const auto& text : {let, coalesce, mixed}) {
            ExpressionParser parser(type::Number);
            const auto document = test::parseJson(text);
            // Only the property parse is timed; reading the JSON happens before the clock starts.
            const auto start = std::chrono::steady_clock::now();
            auto expression = parser.parseForProperty(conversion::makeJsonConvertible(document));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ASSERT_TRUE(expression) << parser.joinedErrors();
            const ZoomCurveSearch found = locateZoomCurve(*expression);
            ASSERT_TRUE(found && found->is<const InterpolateExpression*>());
            // The wrappers must not change the value: the bound name is unused and "coalesce"
            // takes its first non-null argument. Zoom 5 is halfway between 1 and 2, so the result
            // is 1.5 at any depth.
            EXPECT_EQ(expression->evaluate(EvaluationContext(5)).value(), ExpressionValue(1.5));
            EXPECT_LT(seconds, 1.0);
        }
    }
}
