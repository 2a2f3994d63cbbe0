/*
 * Checks the table of built-in functions and what rests on it: overload choice, arithmetic, text
 * and colour results, reads of the evaluation context, legacy filters, constant folding and
 * parsing for a property. Most checks are rows of JSON that are parsed, evaluated against a
 * context and compared with an expected outcome. Folding happens during parsing, so a constant
 * call that fails can be reported as a parse error instead of an evaluation failure. Contexts are
 * given the addresses of features and state, which therefore have to outlive them.
 */
#include <vdr/style/expression/constancy.hpp>
#include <vdr/style/expression/function_call.hpp>
#include <vdr/style/expression/literal.hpp>
#include <vdr/style/expression/operator_table.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <cmath>
#include <set>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::evaluateJson;
using vdr::style::test::parseErrors;
using vdr::style::test::parseExpression;
using vdr::style::test::TestFeature;

using vdr::style::test::Case;
using vdr::style::test::expectAll;

// The table has one entry per overload, and 11 names have two overloads, so 62 distinct names fill
// 62 + 11 = 73 entries. Adding a function or an overload means updating these counts, and the list
// of doubled names when it applies.
TEST(BuiltinFunctionTable, HoldsSeventyThreeSortedEntries) {
    const auto* begin = builtinFunctionsBegin();
    const auto* end = builtinFunctionsEnd();
    ASSERT_EQ(end - begin, 73);
    std::set<std::string> names;
    for (const auto* e = begin; e != end; ++e) {
        names.insert(e->name);
        // The stored hash must agree with the name, since the order checked below is built on it.
        EXPECT_EQ(e->hash, fnv1a(e->name));
        EXPECT_EQ(e->definition().name, e->name);
        // Both calls must yield the same object, so a definition is not rebuilt on each access and
        // its address can serve as an identity.
        EXPECT_EQ(&e->definition(), &e->definition());
        if (e != begin) {
            const auto* p = e - 1;
            // Entries are ordered by hash and then by name. Equal names are allowed because
            // overloads share both; this keeps them adjacent, which the range returned by
            // findBuiltinFunction depends on.
            EXPECT_TRUE(p->hash < e->hash || (p->hash == e->hash && std::string_view(p->name) <= e->name));
        }
    }
    EXPECT_EQ(names.size(), 62u);
    for (const char* twice : {"-", "get", "has", "filter-<", "filter->", "filter-<=", "filter->=", "filter-id-<",
                              "filter-id->", "filter-id-<=", "filter-id->="}) {
        // The pair is a half-open range, so last - first is the number of overloads.
        const auto [first, last] = findBuiltinFunction(twice);
        EXPECT_EQ(last - first, 2) << twice;
    }
    // Overloads are tried in their declared order: two numbers before one.
    const auto minus = findBuiltinFunction("-");
    EXPECT_EQ(minus.first->definition().parameters.get<std::vector<ExpressionType>>().size(), 2u);
    EXPECT_TRUE(isBuiltinFunction("zoom"));
    // "literal" is a valid operator, as the syntax test further down shows, but it has no entry in
    // this table. A mere prefix such as "zoo" must not match either.
    EXPECT_FALSE(isBuiltinFunction("literal"));
    EXPECT_FALSE(isBuiltinFunction("zoo"));
}

TEST(FunctionCallExpression, ResolvesOverloads) {
    // The error text depends on how far the arguments fit. Three arguments match neither overload
    // of "-", so both signatures are listed; one string matches the count of the unary form, so
    // that signature alone is named. Paths in brackets give positions in the nested arrays: [2][0]
    // is the operator name of the second argument. In the last row the constant assertion fails
    // while being folded, which turns it into a parse error at [2].
    expectAll({
        {"[\"-\", 5]", "value -5"},
        {"[\"-\", 5, 2]", "value 3"},
        {"[\"-\", 1, 2, 3]",
         "parse Expected arguments of type (number, number) | (number), but found (number, number, number) "
         "instead."},
        {"[\"-\", \"a\"]", "parse Expected arguments of type (number), but found (string) instead."},
        {"[\"sqrt\", 1, 2]", "parse Expected arguments of type (number), but found (number, number) instead."},
        {"[\"foo\", 1]",
         "parse [0]: Unknown expression \"foo\". If you wanted a literal array, use [\"literal\", [...]]."},
        {"[\"+\", 1, [\"foo\"]]",
         "parse [2][0]: Unknown expression \"foo\". If you wanted a literal array, use [\"literal\", [...]]."},
        {"[\"concat\", [\"to-string\", 1], [\"number\", \"x\"]]",
         "parse [2]: Expected value to be of type number, but found string instead."},
    });
}

TEST(FunctionCallExpression, CreateReportsTheSignatureParsersMessages) {
    // Errors collect in the parser that is passed in, so each case uses a fresh one to keep its
    // message from joining an earlier one.
    ExpressionParser parser;
    ExpressionList two;
    two.push_back(std::make_unique<LiteralExpression>(ExpressionValue(1)));
    two.push_back(std::make_unique<LiteralExpression>(ExpressionValue(2)));
    EXPECT_FALSE(FunctionCallExpression::create("sqrt", std::move(two), parser));
    EXPECT_EQ(parser.joinedErrors(), "Expected 1 arguments, but found 2 instead.");

    ExpressionParser typed;
    EXPECT_FALSE(FunctionCallExpression::create(
        "upcase", makeExpressionList(std::make_unique<LiteralExpression>(ExpressionValue(1))), typed));
    // The argument is reported as [1] because position 0 belongs to the operator name, even though
    // create receives the arguments without it.
    EXPECT_EQ(typed.joinedErrors(), "[1]: Expected string but found number instead.");

    ExpressionParser unknown;
    EXPECT_FALSE(FunctionCallExpression::create("nope", {}, unknown));
    // An unknown name has no signatures to list, hence the gap after "of type".
    EXPECT_EQ(unknown.joinedErrors(), "Expected arguments of type , but found () instead.");

    ExpressionParser ok;
    auto call = FunctionCallExpression::create(
        "-", makeExpressionList(std::make_unique<LiteralExpression>(ExpressionValue(4))), ok);
    ASSERT_TRUE(call);
    // One argument does not fit the two-number overload that is tried first, so the call settles
    // on negation and gives -4.
    EXPECT_EQ(call->evaluate({}).value(), ExpressionValue(-4.0));
}

TEST(FunctionCallExpression, OverloadAttemptsKeepTheErrorsOfSiblings) {
    ExpressionParser parser;
    // The error exists before the overloads of get are tried. Discarding the errors of a failed
    // attempt must not clear it, and a successful parse must not add to it.
    parser.addError("earlier sibling");
    const auto document = test::parseJson("[\"get\", \"xs\"]");
    auto get = parser.parseArgument(conversion::makeJsonConvertible(document), 2);
    ASSERT_TRUE(get);
    EXPECT_EQ(parser.joinedErrors(), "earlier sibling");
}

TEST(FunctionCallExpression, EqualityAndShape) {
    auto a = parseExpression("[\"get\", \"a\"]");
    auto b = parseExpression("[\"get\", \"a\", [\"object\", [\"get\", \"o\"]]]");
    auto c = parseExpression("[\"get\", \"a\"]");
    auto sum = parseExpression("[\"+\", [\"zoom\"], [\"get\", \"x\"]]");
    ASSERT_TRUE(a && b && c && sum);
    EXPECT_TRUE(a->equals(*c));
    // Both are calls to get, but they use different overloads with different argument counts, so
    // they differ.
    EXPECT_FALSE(a->equals(*b));
    EXPECT_EQ(static_cast<const FunctionCallExpression&>(*a).getParameterCount(), std::optional<std::size_t>(1));
    // A function that takes any number of arguments reports no count at all, not the two it
    // happens to hold here.
    EXPECT_EQ(static_cast<const FunctionCallExpression&>(*sum).getParameterCount(), std::nullopt);
    EXPECT_EQ(sum->dependencies, ExpressionDependency::Zoom | ExpressionDependency::Feature);
    // The parser wraps the untyped get in a number assertion, because "+" needs numbers. The zoom
    // call is already a number and stays bare, so serialized text can differ from the source.
    EXPECT_EQ(test::stringify(sum->serialize()), "[\"+\",[\"zoom\"],[\"number\",[\"get\",\"x\"]]]");
    const auto outputs = a->possibleOutputValues();
    ASSERT_EQ(outputs.size(), 1u);
    // One entry that tests false stands for an output that cannot be listed in advance. That
    // differs from an empty list, which would mean there is no output.
    EXPECT_FALSE(outputs[0]);
}

TEST(ArithmeticBuiltins, EdgeCases) {
    // Without arguments, sum and product give their neutral values 0 and 1. The remainder takes
    // the sign of the dividend, so -5 % 3 is -2 and 5 % -3 is 2. Halves round away from zero,
    // turning -2.5 into -3. In the "min" row 0 / 0 is NaN, which is passed over in favour of 5; a
    // plain comparison loop could let NaN win, depending on the argument order.
    expectAll({
        {"[\"+\"]", "value 0"},
        {"[\"*\"]", "value 1"},
        {"[\"+\", 1, 2, 3.5]", "value 6.5"},
        {"[\"/\", 1, 2]", "value 0.5"},
        {"[\"%\", -5, 3]", "value -2"},
        {"[\"%\", 5, -3]", "value 2"},
        {"[\"round\", 2.5]", "value 3"},
        {"[\"round\", -2.5]", "value -3"},
        {"[\"min\", [\"/\", 0, 0], 5]", "value 5"},
        {"[\"max\", 1, 7, 3]", "value 7"},
        {"[\"log2\", 3]", "value 1.5849625007211564"},
        {"[\"log2\", 8]", "value 3"},
        {"[\"^\", 2, 10]", "value 1024"},
        {"[\"sqrt\", 16]", "value 4"},
        {"[\"floor\", -1.5]", "value -2"},
        {"[\"ceil\", 1.2]", "value 2"},
        {"[\"abs\", -3]", "value 3"},
        {"[\"e\"]", "value 2.718281828459045"},
        {"[\"pi\"]", "value 3.141592653589793"},
        {"[\"ln2\"]", "value 0.6931471805599453"},
        {"[\"ln\", [\"e\"]]", "value 1"},
        {"[\"log10\", 1000]", "value 3"},
    });
}

TEST(ArithmeticBuiltins, NonFiniteResults) {
    // Reads the raw double, because NaN is unequal to itself and the sign of zero is lost in an
    // ordinary comparison. It expects the expression to parse and evaluate; there is no check for
    // failure here.
    auto value = [](const char* json) { return parseExpression(json)->evaluate({}).value().getDouble(); };
    EXPECT_TRUE(std::isnan(value("[\"/\", 0, 0]")));
    EXPECT_EQ(value("[\"/\", 1, 0]"), INFINITY);
    EXPECT_EQ(value("[\"/\", -1, 0]"), -INFINITY);
    // The operand ["-", 0] is negative zero, yet the quotient is positive infinity, where plain
    // floating-point division would give negative infinity. Replacing the implementation with a
    // bare division would break this row.
    EXPECT_EQ(value("[\"/\", 1, [\"-\", 0]]"), INFINITY);
    EXPECT_TRUE(std::isnan(value("[\"%\", 5, 0]")));
    // With no arguments, the results are the starting values of the search: any number is below
    // INFINITY and above -INFINITY.
    EXPECT_EQ(value("[\"min\"]"), INFINITY);
    EXPECT_EQ(value("[\"max\"]"), -INFINITY);
    EXPECT_TRUE(std::signbit(value("[\"-\", 0]")));
    // Negative and positive zero compare equal, so signbit is needed to see that abs clears the
    // sign.
    EXPECT_FALSE(std::signbit(value("[\"abs\", [\"-\", 0]]")));
    // The comparison is exact, so computing the logarithm by another route that rounds the last
    // bit differently would fail here.
    EXPECT_EQ(value("[\"log2\", 3]"), 1.5849625007211563);
}

TEST(ValueBuiltins, TextAndColour) {
    // Null adds nothing to a concatenation. Changing case may lengthen text, as the "STRASSE" row
    // shows. Letters after a hex escape are escaped too, since a hex digit such as "e" would
    // otherwise be read as part of the escape. Colour ranges are checked in order: with red at -1
    // and alpha at 2, the message is about the channels. These calls are constant, so folding
    // reports them as parse errors, while "error" is left for evaluation and shows up as a
    // failure.
    expectAll({
        {"[\"typeof\", 1]", "value \"number\""},
        {"[\"typeof\", [\"literal\", [1, 2]]]", "value \"array<number, 2>\""},
        {"[\"typeof\", null]", "value \"null\""},
        {"[\"!\", true]", "value false"},
        {"[\"concat\"]", "value \"\""},
        {"[\"concat\", \"a\", 1, null]", "value \"a1\""},
        {"[\"upcase\", \"stra\xc3\x9f\x65\"]", "value \"STRASSE\""},
        {"[\"downcase\", \"\xc3\x84\x42\"]", "value \"\xc3\xa4\x62\""},
        {"[\"is-supported-script\", \"abc\"]", "value true"},
        {"[\"is-supported-script\", \"\xe0\xa4\x95\"]", "value false"},
        {"[\"rgb\", 255, 0, 0]", "value \"rgba(255,0,0,1)\""},
        {"[\"rgba\", 300, 0, 0, 1]",
         "parse Invalid rgba value [300, 0, 0, 1]: 'r', 'g', and 'b' must be between 0 and 255."},
        {"[\"rgba\", 0, 0, 0, 2]", "parse Invalid rgba value [0, 0, 0, 2]: 'a' must be between 0 and 1."},
        {"[\"rgba\", -1, 0, 0, 2]",
         "parse Invalid rgba value [-1, 0, 0, 2]: 'r', 'g', and 'b' must be between 0 and 255."},
        {"[\"rgb\", 0, 0, 256]",
         "parse Invalid rgba value [0, 0, 256, 1]: 'r', 'g', and 'b' must be between 0 and 255."},
        {"[\"to-rgba\", \"red\"]", "value [255,0,0,1]"},
        {"[\"to-rgba\", [\"rgba\", 255, 0, 0, 0.5]]", "value [255,0,0,0.5]"},
        {"[\"error\", \"boom\"]", "failure boom"},
        {"[\"+\", 1, [\"error\", \"boom\"]]", "failure boom"},
    });
    auto rgba = parseExpression("[\"rgba\", 255, 0, 0, 0.5]");
    // Colour channels are stored multiplied by alpha: red 255 becomes 1, and 1 * 0.5 is 0.5. The
    // to-rgba row above divides it out again and returns 255.
    EXPECT_EQ(rgba->evaluate({}).value(), ExpressionValue(Color{0.5f, 0, 0, 0.5f}));
    // "error" fits wherever a type is expected and is never folded.
    auto error = parseExpression("[\"error\", \"x\"]", type::Color);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ExpressionKind::FunctionCall);
    // Even with a colour expected, the call keeps its own type and gets no coercion around it.
    EXPECT_EQ(error->type, type::Error);
}

TEST(ContextBuiltins, ReadTheContext) {
    // "nothing" is present with a null value, which separates a null property from a missing one
    // in the rows below.
    TestFeature feature({{"name", "A"}, {"n", std::int64_t(3)}, {"nothing", NullValue()}}, std::uint64_t(7),
                        FeatureGeometryType::Polygon);
    PropertyMap state{{"hover", true}};
    EvaluationContext context(14.5f, &feature);
    context.featureState = &state;
    // One field feeds both heatmap-density and line-progress, so the two rows expect the same
    // 0.25.
    context.colorRampParameter = 0.25;
    context.accumulated = FeatureValue(std::int64_t(2));
    // get returns null for a missing property, so telling missing from null takes has, which is
    // true for "nothing" and false for "missing". A second argument replaces the feature as the
    // source: "x" is found in the literal object although the feature lacks it. upcase receives
    // the number 3 at run time, and the assertion that the parser put around get turns that into a
    // failure.
    expectAll(
        {
            {"[\"zoom\"]", "value 14.5"},
            {"[\"heatmap-density\"]", "value 0.25"},
            {"[\"line-progress\"]", "value 0.25"},
            {"[\"accumulated\"]", "value 2"},
            {"[\"get\", \"name\"]", "value \"A\""},
            {"[\"get\", \"missing\"]", "value null"},
            {"[\"has\", \"name\"]", "value true"},
            {"[\"has\", \"nothing\"]", "value true"},
            {"[\"has\", \"missing\"]", "value false"},
            {"[\"geometry-type\"]", "value \"Polygon\""},
            {"[\"id\"]", "value 7"},
            {"[\"feature-state\", \"hover\"]", "value true"},
            {"[\"feature-state\", \"other\"]", "value null"},
            {"[\"upcase\", [\"get\", \"n\"]]",
             "failure Expected value to be of type string, but found number instead."},
            {"[\"get\", \"x\", [\"literal\", {\"x\": 1}]]", "value 1"},
            {"[\"has\", \"y\", [\"literal\", {\"x\": 1}]]", "value false"},
        },
        context);
    auto properties = parseExpression("[\"properties\"]")->evaluate(context);
    // The null property counts too, so the object has three members.
    EXPECT_EQ(properties.value().getObject().size(), 3u);
    EXPECT_EQ(properties.value().getObject().at("n"), ExpressionValue(3.0));

    // A feature that exists but carries little gives null or empty results, not failures: no id is
    // null, no properties is an empty object, and state that was not supplied reads as null.
    TestFeature bare;
    bare.type = FeatureGeometryType::Unknown;
    expectAll({{"[\"geometry-type\"]", "value \"Unknown\""},
               {"[\"id\"]", "value null"},
               {"[\"properties\"]", "value {}"},
               {"[\"feature-state\", \"hover\"]", "value null"}},
              EvaluationContext(&bare));
}

TEST(ArithmeticBuiltins, NumbersFromFeaturesAndTheirFailuresPassThroughNestedCalls) {
    // Every property kind, so that a number read straight off the feature
    // agrees with the one read through a value, and others still fail or
    // fall back as the value path decides.
    TestFeature feature(
        {{"u", std::uint64_t(7)}, {"i", std::int64_t(-3)}, {"d", 2.5}, {"s", "text"}, {"b", true}, {"z", NullValue()}});
    // Row by row: 7 * 2 - 3 + 2.5 is 13.5. Assertions and to-number try their inputs in order, so
    // "text" is skipped and -3 or 2.5 is used; if none fits, the message describes the last one,
    // here null and not the boolean. 7 / 2 is 3.5 and rounds to 4. A step stop is inclusive, so 7
    // gives "high". With base 2, 2.5 lies (2^0.5 - 1) / (2^1 - 1), about 0.414, of the way from 10
    // to 20, giving about 14.142. Linearly, -3 is halfway from -4 to -2, giving 5.
    expectAll(
        {
            {R"(["+", ["*", ["get", "u"], 2], ["get", "i"], ["get", "d"]])", "value 13.5"},
            {R"(["max", ["number", ["get", "s"], ["get", "i"]], -5])", "value -3"},
            {R"(["round", ["/", ["number", ["get", "missing"], ["get", "u"], 0], 2]])", "value 4"},
            {R"(["-", ["to-number", ["get", "s"], ["get", "d"]]])", "value -2.5"},
            {R"(["-", ["to-number", ["get", "d"], ["get", "s"]]])", "value -2.5"},
            {R"(["-", ["to-number", ["get", "s"]]])", "failure Could not convert \"text\" to number."},
            {R"(["+", ["get", "s"], 1])", "failure Expected value to be of type number, but found string instead."},
            {R"(["*", 2, ["number", ["get", "b"], ["get", "z"]]])",
             "failure Expected value to be of type number, but found null instead."},
            {R"(["step", ["get", "u"], "low", 5, "mid", 7, "high"])", "value \"high\""},
            {R"(["step", ["get", "s"], "low", 5, "high"])",
             "failure Expected value to be of type number, but found string instead."},
            {R"(["interpolate", ["exponential", 2], ["get", "d"], 2, 10, 3, 20])", "value 14.142135679721833"},
            {R"(["interpolate", ["linear"], ["number", ["get", "i"]], -4, 0, -2, 10])", "value 5"},
            {R"(["+", ["get", "u"], ["error", "stop"]])", "failure stop"},
        },
        EvaluationContext(14.f, &feature));
    // Without a feature the reads fail as "get" does.
    EXPECT_EQ(evaluateJson(R"(["+", ["get", "u"], 1])", EvaluationContext(14.f)),
              "failure Feature data is unavailable in the current evaluation context.");
}

TEST(ContextBuiltins, FailWithoutTheirInput) {
    // No context is passed here, and the default one has no zoom, so even this call fails.
    EXPECT_EQ(evaluateJson("[\"zoom\"]"),
              "failure The 'zoom' expression is unavailable in the current evaluation context.");
    // A context with a zoom only has no feature.
    expectAll(
        {
            {"[\"heatmap-density\"]",
             "failure The 'heatmap-density' expression is unavailable in the current evaluation context."},
            {"[\"line-progress\"]",
             "failure The 'line-progress' expression is unavailable in the current evaluation context."},
            {"[\"accumulated\"]",
             "failure The 'accumulated' expression is unavailable in the current evaluation context."},
            {"[\"get\", \"x\"]", "failure Feature data is unavailable in the current evaluation context."},
            {"[\"has\", \"x\"]", "failure Feature data is unavailable in the current evaluation context."},
            {"[\"properties\"]", "failure Feature data is unavailable in the current evaluation context."},
            {"[\"geometry-type\"]", "failure Feature data is unavailable in the current evaluation context."},
            {"[\"id\"]", "failure Feature data is unavailable in the current evaluation context."},
            {"[\"feature-state\", \"x\"]", "value null"},
        },
        EvaluationContext(3.f));
}

TEST(LegacyFilterBuiltins, CompareWithinOneKind) {
    TestFeature number({{"height", std::int64_t(3)}, {"k", 2.0}, {"s", "B"}}, std::uint64_t(10));
    TestFeature text({{"height", "3"}, {"k", "2"}, {"s", "ab"}}, "f1", FeatureGeometryType::Polygon);
    // It has no properties and no id, but its geometry type still defaults to Point, which is why
    // type filters can match it.
    TestFeature none;
    // Expected answers for a feature with numeric values, one with string values and an empty one.
    struct Row {
        const char* json;
        bool onNumber;
        bool onText;
        bool onNone;
    };
    // Values of different kinds never match and never fail: the number 3 is neither below nor
    // equal to a string. Strings compare by character code, so "B" sorts before "a", and a prefix
    // sorts before the longer text. Membership in an empty list is false. In the last row the key
    // is the number 5 and not a property name, so the answer is false for each feature.
    const Row rows[] = {
        {"[\"filter-<\", \"height\", 5]", true, false, false},
        {"[\"filter-<\", \"height\", \"5\"]", false, true, false},
        {"[\"filter->\", \"height\", 2]", true, false, false},
        {"[\"filter->=\", \"height\", 3]", true, false, false},
        {"[\"filter-<=\", \"height\", \"3\"]", false, true, false},
        {"[\"filter->\", \"height\", \"3\"]", false, false, false},
        {"[\"filter-==\", \"height\", 3]", true, false, false},
        {"[\"filter-==\", \"height\", \"3\"]", false, true, false},
        {"[\"filter-<\", \"s\", \"a\"]", true, false, false},
        {"[\"filter-<\", \"s\", \"abc\"]", true, true, false},
        {"[\"filter-has\", \"height\"]", true, true, false},
        {"[\"filter-has\", \"missing\"]", false, false, false},
        {"[\"filter-has-id\"]", true, true, false},
        {"[\"filter-id-==\", 10]", true, false, false},
        {"[\"filter-id-==\", null]", false, false, true},
        {"[\"filter-id-<\", 11]", true, false, false},
        {"[\"filter-id->\", \"f0\"]", false, true, false},
        {"[\"filter-id-<=\", \"f1\"]", false, true, false},
        {"[\"filter-id->=\", 10]", true, false, false},
        {"[\"filter-id-in\", 1, 10]", true, false, false},
        {"[\"filter-id-in\", \"f1\"]", false, true, false},
        {"[\"filter-type-==\", \"Point\"]", true, false, true},
        {"[\"filter-type-in\"]", false, false, false},
        {"[\"filter-type-in\", \"Point\", \"Polygon\"]", true, true, true},
        {"[\"filter-in\", \"k\"]", false, false, false},
        {"[\"filter-in\", \"k\", 1, 2]", true, false, false},
        {"[\"filter-in\", \"k\", \"2\"]", false, true, false},
        {"[\"filter-in\", 5, 5]", false, false, false},
    };
    for (const auto& row : rows) {
        auto filter = parseExpression(row.json);
        ASSERT_TRUE(filter) << row.json;
        // The mask tests the feature bit alone and leaves room for other dependencies. This bit
        // also keeps a filter with constant arguments from being folded into a literal.
        EXPECT_EQ(filter->dependencies & ExpressionDependency::Feature, ExpressionDependency::Feature);
        EXPECT_EQ(filter->evaluate(EvaluationContext(&number)).value(), ExpressionValue(row.onNumber)) << row.json;
        EXPECT_EQ(filter->evaluate(EvaluationContext(&text)).value(), ExpressionValue(row.onText)) << row.json;
        // An empty feature is not the same as no feature: filter-id-== with null is true here,
        // because the id is absent, but false in the check below.
        EXPECT_EQ(filter->evaluate(EvaluationContext(&none)).value(), ExpressionValue(row.onNone)) << row.json;
        // Without a feature every legacy filter answers false instead of failing.
        EXPECT_EQ(filter->evaluate(EvaluationContext(3.f)).value(), ExpressionValue(false)) << row.json;
    }
}

TEST(Constancy, FoldingAndIndependence) {
    // In these rows an expression that folds is independent of both feature and zoom, but the
    // reverse does not hold, so the three flags are stated separately.
    struct Row {
        const char* json;
        bool folds;
        bool featureIndependent;
        bool zoomIndependent;
    };
    // Dependence follows the inputs, not the name: get on a literal object folds, while get on the
    // feature's properties does not. heatmap-density needs neither feature nor zoom, yet it reads
    // the context and has to stay a call. "error" stays a call as well, so that its failure comes
    // at evaluation and not while parsing.
    const Row rows[] = {
        {"[\"+\", 1, 2]", true, true, true},
        {"[\"get\", \"x\"]", false, false, true},
        {"[\"get\", \"x\", [\"literal\", {\"x\": 1}]]", true, true, true},
        {"[\"get\", \"x\", [\"object\", [\"properties\"]]]", false, false, true},
        {"[\"has\", \"x\"]", false, false, true},
        {"[\"id\"]", false, false, true},
        {"[\"zoom\"]", false, true, false},
        {"[\"+\", 1, [\"zoom\"]]", false, true, false},
        {"[\"heatmap-density\"]", false, true, true},
        {"[\"concat\", [\"feature-state\", \"x\"], \"a\"]", false, false, true},
        {"[\"filter-==\", \"x\", 1]", false, false, true},
        {"[\"number\", [\"+\", 1, 2]]", true, true, true},
        {"[\"error\", \"x\"]", false, true, true},
    };
    for (const auto& row : rows) {
        auto e = parseExpression(row.json);
        ASSERT_TRUE(e) << row.json;
        // Folding replaces the parsed node itself, so it shows in the kind of the root.
        EXPECT_EQ(e->kind == ExpressionKind::Literal, row.folds) << row.json;
        EXPECT_EQ(isFeatureIndependent(*e), row.featureIndependent) << row.json;
        EXPECT_EQ(isZoomIndependent(*e), row.zoomIndependent) << row.json;
    }
    auto folded = parseExpression("[\"+\", 1, 2]");
    EXPECT_EQ(folded->evaluate({}).value(), ExpressionValue(3));
}

TEST(Constancy, ExpressionSyntax) {
    // The test looks at the operator name and ignores the arguments: ["zoom", 1, 2] counts as an
    // expression even though zoom takes none. This separates expressions from plain arrays and
    // objects before a real parse, which can still fail.
    const std::pair<const char*, bool> rows[] = {
        {"[]", false},
        {"[1, 2]", false},
        {"[\"literal\", 1]", true},
        {"[\"get\"]", true},
        {"[\"zoom\", 1, 2]", true},
        {"[\"nope\"]", false},
        {"{\"type\": \"x\"}", false},
        {"\"get\"", false},
    };
    for (const auto& [json, syntax] : rows) {
        const auto document = test::parseJson(json);
        EXPECT_EQ(isExpressionSyntax(conversion::makeJsonConvertible(document)), syntax) << json;
    }
}

TEST(ExpressionParser, ParseForProperty) {
    {
        ExpressionParser parser(type::Number);
        const auto document = test::parseJson("[\"+\", [\"zoom\"], 1]");
        // Plain parsing accepts zoom inside "+", as the constancy rows show; the property rule is
        // an added check on the finished tree, so the error has no position in front of it.
        EXPECT_FALSE(parser.parseForProperty(conversion::makeJsonConvertible(document)));
        EXPECT_EQ(parser.joinedErrors(),
                  "\"zoom\" expression may only be used as input to a top-level \"step\" or \"interpolate\" "
                  "expression.");
    }
    {
        ExpressionParser parser(type::String);
        const auto document = test::parseJson("[\"get\", \"x\"]");
        auto e = parser.parseForProperty(conversion::makeJsonConvertible(document));
        ASSERT_TRUE(e);
        // For a property, an untyped value is converted to a string, so a number in "x" becomes
        // text. The next block parses the same JSON plainly and gets an assertion, which would
        // fail on that number.
        EXPECT_EQ(test::stringify(e->serialize()), "[\"to-string\",[\"get\",\"x\"]]");
    }
    {
        // Through plain parse, a value where a string is expected gets an assertion.
        auto e = parseExpression("[\"get\", \"x\"]", type::String);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, ExpressionKind::TypeAssertion);
        EXPECT_EQ(test::stringify(e->serialize()), "[\"string\",[\"get\",\"x\"]]");
    }
    {
        auto e = parseExpression("[\"get\", \"c\"]", type::Color);
        ASSERT_TRUE(e);
        // A colour target gets a coercion even through plain parsing, unlike the string case
        // above, so text in the feature can become a colour.
        EXPECT_EQ(e->kind, ExpressionKind::Coercion);
        // The wrapper must pass on the dependency of its input; otherwise the expression would
        // look constant.
        EXPECT_EQ(e->dependencies, ExpressionDependency::Feature);
    }
}
