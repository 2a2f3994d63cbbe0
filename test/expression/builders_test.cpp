/*
 * Checks that expression trees assembled in code serialize, compare and evaluate like trees parsed
 * from JSON, then covers parsing from raw text, evaluation against a geometry feature and number
 * formatting. Builders hand back owning pointers that move into the parent builder, so a tree
 * grows from its leaves upward. Outcomes are checked either on the result of evaluate, which holds
 * a value or an error with a message, or through table rows whose expected text begins with parse,
 * value or failure, after the stage that produced it.
 */
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/function_call.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::evaluateJson;
using vdr::style::test::stringify;

TEST(Builders, BuildTheSameTreesAsTheParser) {
    EXPECT_EQ(stringify(makeZoomExpression()->serialize()), "[\"zoom\"]");
    EXPECT_EQ(stringify(makeGetExpression("name")->serialize()), "[\"get\",\"name\"]");
    // The literal is made from the integer 1 but is written back as 1.0, so the expected text
    // needs the decimal point.
    EXPECT_EQ(
        stringify(makeEqualsExpression(makeStringLiteral("a"), makeLiteralExpression(ExpressionValue(1)))->serialize()),
        "[\"==\",\"a\",1.0]");
    EXPECT_TRUE(makeGetExpression("name")->equals(*test::parseExpression("[\"get\", \"name\"]")));
    ExpressionList args;
    args.push_back(makeStringLiteral("a"));
    args.push_back(makeLiteralExpression(ExpressionValue(2)));
    // The list is moved into the call, so args must not be read afterwards. Evaluation joins "a"
    // and 2 to "a2", without the decimal part that serializing shows.
    EXPECT_EQ(makeConcatExpression(std::move(args))->evaluate({}).value(), ExpressionValue("a2"));
    EXPECT_EQ(stringify(makeUnaryFunctionCall("typeof", makeStringLiteral("x"))->serialize()), "[\"typeof\",\"x\"]");

    auto single = makeNumberAssertion(makeGetExpression("n"));
    int inputs = 0;
    // visitChildren reports direct inputs and does not descend: the get call has an argument of
    // its own, yet the count is 1.
    single->visitChildren([&](const Expression&) { ++inputs; });
    EXPECT_EQ(inputs, 1);
    auto both = makeStringAssertion(makeGetExpression("n"), makeStringLiteral("fallback"));
    // Both lambdas add to the same counter, so without this reset the second count would be 3.
    inputs = 0;
    both->visitChildren([&](const Expression&) { ++inputs; });
    EXPECT_EQ(inputs, 2);
    // The fallback does not rescue an input that fails to evaluate. The empty context has no
    // feature, so the error from get ends the assertion before "fallback" is tried.
    EXPECT_EQ(both->evaluate({}).error().message, "Feature data is unavailable in the current evaluation context.");
    EXPECT_EQ(makeColorCoercion(makeStringLiteral("red"))->evaluate({}).value(), ExpressionValue(Color{1, 0, 0, 1}));
    EXPECT_EQ(makeImageCoercion(makeStringLiteral("i"))->evaluate({}).value(), ExpressionValue(ResolvedImage("i")));
    EXPECT_EQ(makeImageExpression(makeStringLiteral("i"))->kind, ExpressionKind::ImageExpression);
    // Linear interpolation has no representation of its own; it equals the exponential kind with
    // base 1.
    EXPECT_TRUE(makeLinearInterpolator() == Interpolator(ExponentialInterpolator{1.0}));
    EXPECT_TRUE(makeExponentialInterpolator(2) == Interpolator(ExponentialInterpolator{2.0}));
}

TEST(Builders, ErrorExpression) {
    auto a = makeErrorExpression("first");
    auto b = makeErrorExpression("second");
    // Equality of error expressions ignores the message, and so does the serialized form below;
    // the text comes back through evaluate.
    EXPECT_TRUE(a->equals(*b));
    EXPECT_FALSE(a->equals(*makeStringLiteral("first")));
    EXPECT_EQ(a->evaluate({}).error().message, "first");
    EXPECT_EQ(stringify(a->serialize()), "[\"error\"]");
    EXPECT_EQ(a->type, type::Error);
    EXPECT_TRUE(a->possibleOutputValues().empty());
    // A call that does not resolve defers the failure to evaluation.
    ExpressionList none;
    EXPECT_EQ(makeFunctionCall("sqrt", std::move(none))->evaluate({}).error().message,
              "Expected 1 arguments, but found 0 instead.");
}

TEST(Builders, StandaloneParsingAndGeoFeatures) {
    auto get = parseExpressionJsonText("[\"get\", \"n\"]");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->kind, ExpressionKind::FunctionCall);
    // Truncated JSON and an unknown operator end alike, in a result that tests false, so callers
    // must check it before dereferencing.
    EXPECT_FALSE(parseExpressionJsonText("[\"get\", "));
    EXPECT_FALSE(parseExpressionJsonText("[\"nope\"]"));

    // The geometry holds no polygons at all, yet geometry-type answers "Polygon": the answer
    // follows the geometry's type, not its content, and does not distinguish the multi form.
    GeoFeature feature{MultiPolygon<double>{}, PropertyMap{{"n", std::int64_t(3)}}, std::uint64_t(4)};
    EXPECT_EQ(evaluateForGeoFeature(*get, std::nullopt, feature).value(), ExpressionValue(3));
    EXPECT_EQ(evaluateForGeoFeature(*parseExpressionJsonText("[\"geometry-type\"]"), std::nullopt, feature).value(),
              ExpressionValue("Polygon"));
    EXPECT_EQ(evaluateForGeoFeature(*parseExpressionJsonText("[\"id\"]"), std::nullopt, feature).value(),
              ExpressionValue(4));
    EXPECT_EQ(evaluateForGeoFeature(*parseExpressionJsonText("[\"zoom\"]"), std::nullopt, feature).error().message,
              "The 'zoom' expression is unavailable in the current evaluation context.");
    // The second argument supplies the accumulated value, so this adds 10 and the feature's 3. The
    // calls above pass nullopt because they do not read it.
    EXPECT_EQ(evaluateForGeoFeature(*parseExpressionJsonText("[\"+\", [\"accumulated\"], [\"get\", \"n\"]]"),
                                    ExpressionValue(10), feature)
                  .value(),
              ExpressionValue(13));
}

TEST(NumberFormat, ParseEvaluateSerialise) {
    // Option values may be expressions, so a failing locale surfaces at evaluation, while a wrong
    // constant type stops the parse with two joined messages. Digit limits are tolerant: 2.9 acts
    // as two digits and pads 1234.5 to "1,234.50", and a minimum of -2 is accepted. The unit "x"
    // leaves no trace in the output.
    test::expectAll({
        {"[\"number-format\", 1]", "parse Expected two arguments, but found 1 instead."},
        {"[\"number-format\", 1, {}, 2]", "parse Expected two arguments, but found 3 instead."},
        {"[\"number-format\", \"abc\", {}]",
         "parse [1]: Expected number but found string instead.\nFailed to parse the number."},
        {"[\"number-format\", 1, 2]", "parse Number-format options argument must be an object."},
        {"[\"number-format\", 1, {\"locale\": 5}]",
         "parse [1]: Expected string but found number instead.\nNumber-format locale parsing failed."},
        {"[\"number-format\", 1234.5, {\"locale\": \"de\", \"max-fraction-digits\": 1}]", "value \"1.234,5\""},
        {"[\"number-format\", 1234.5, {\"locale\": \"en\", \"max-fraction-digits\": 2.9, \"unit\": \"x\"}]",
         "value \"1,234.50\""},
        {"[\"number-format\", 1, {\"min-fraction-digits\": -2, \"max-fraction-digits\": 0}]", "value \"1\""},
        {"[\"number-format\", 1, {\"locale\": [\"error\", \"bad locale\"]}]", "failure bad locale"},
    });
    auto format = test::parseExpression("[\"number-format\", [\"to-number\", [\"get\", \"v\"]], {}]");
    ASSERT_TRUE(format);
    // The dependency comes from the get call two levels down; a parent takes over what its inputs
    // need.
    EXPECT_EQ(format->dependencies, ExpressionDependency::Feature);
    EXPECT_EQ(stringify(format->serialize()), "[\"number-format\",[\"to-number\",[\"get\",\"v\"]],{}]");
    auto money = test::parseExpression("[\"number-format\", 1, {\"currency\": \"EUR\"}]");
    auto plain = test::parseExpression("[\"number-format\", 1, {}]");
    // The formatted number is the same in both, so the options must take part in the comparison.
    // The order in which they are written must not, as the next check shows.
    EXPECT_FALSE(money->equals(*plain));
    EXPECT_TRUE(
        test::parseExpression("[\"number-format\", 1, {\"locale\": \"de\", \"currency\": \"EUR\"}]")
            ->equals(*test::parseExpression("[\"number-format\", 1, {\"currency\": \"EUR\", \"locale\": \"de\"}]")));
}
