/*
 * Runs operators from their JSON text through parsing, evaluation and serialisation: comparisons
 * and collators, conditionals, bindings, match, and the array and string operators. Table rows
 * give the outcome as one string that starts with "parse", "failure" or "value", for an error
 * while parsing, an error while evaluating, or a result. A mistake in a constant call can show up
 * as "parse", when the call is folded while parsing, where the same mistake in feature data is a
 * "failure". Other tests keep the parsed expressions to compare two of them or to look at kind,
 * type and serialised form.
 */
#include <vdr/style/expression/comparison.hpp>
#include <vdr/style/expression/let.hpp>
#include <vdr/style/expression/match.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <cmath>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::evaluateJson;
using vdr::style::test::parseErrors;
using vdr::style::test::parseExpression;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

using vdr::style::test::Case;
using vdr::style::test::expectAll;

TEST(Comparison, ParseAndEvaluate) {
    TestFeature feature({{"a", std::int64_t(1)}, {"b", "2"}, {"s", "x"}, {"n", 2.0}});
    // Where both types are known the parser rejects a mismatch, so 1 against "1" is a parse error,
    // while a property against "1" is compared at evaluation and is simply unequal. For "<"
    // between two properties the types are checked at evaluation; against the constant 2 the
    // property is first asserted to be a number, which gives the other message. Without a collator
    // "a" is not less than "B", as its byte 0x61 is above 0x42; ignoring case it is. The bytes c3
    // a9 are UTF-8 for an accented e.
    expectAll(
        {
            {"[\"==\", 1, \"1\"]", "parse Cannot compare types 'number' and 'string'."},
            {"[\"==\", [\"get\", \"a\"], \"1\"]", "value false"},
            {"[\"<\", true, false]", "parse [1]: \"<\" comparisons are not supported for type 'boolean'."},
            {"[\"<\", 1, [\"literal\", [1]]]",
             "parse [2]: \"<\" comparisons are not supported for type 'array<number, 1>'."},
            {"[\"==\", true, false]", "value false"},
            {"[\"<\", [\"get\", \"a\"], [\"get\", \"b\"]]",
             "failure Expected arguments for \"<\" to be (string, string) or (number, number), but found (number, "
             "string) instead."},
            {"[\"<\", [\"get\", \"b\"], 2]", "failure Expected value to be of type number, but found string instead."},
            {"[\"==\", [\"get\", \"a\"], [\"get\", \"b\"]]", "value false"},
            {"[\"!=\", [\"get\", \"a\"], [\"get\", \"b\"]]", "value true"},
            {"[\"<\", \"a\", \"B\"]", "value false"},
            {"[\"<\", \"a\", \"B\", [\"collator\", {\"case-sensitive\": false}]]", "value true"},
            {"[\"==\", \"a\", \"A\", [\"collator\", {\"case-sensitive\": false}]]", "value true"},
            {"[\"==\", \"a\", \"A\", [\"collator\", {\"case-sensitive\": true}]]", "value false"},
            {"[\"==\", \"e\", \"\xc3\xa9\", [\"collator\", {\"diacritic-sensitive\": false}]]", "value true"},
            {"[\"==\", \"e\", \"\xc3\xa9\", [\"collator\", {\"diacritic-sensitive\": true}]]", "value false"},
            {"[\"==\", [\"get\", \"a\"], \"b\", [\"collator\", {}]]", "value false"},
            // Texts from feature data may hold NULs: they do not end the comparison.
            {"[\"==\", \"a\\u0000b\", \"a\\u0000c\", [\"collator\", {}]]", "value false"},
            {"[\"<\", \"a\\u0000b\", \"a\\u0000c\", [\"collator\", {}]]", "value true"},
            {"[\"==\", \"a\", \"a\\u0000\", [\"collator\", {}]]", "value false"},
            {"[\"<\", 1, 2, [\"collator\", {}]]", "parse Cannot use collator to compare non-string types."},
            {"[\"==\", 1]", "parse Expected two or three arguments."},
            {"[\"collator\", true]", "parse Collator options argument must be an object."},
            {"[\"collator\"]", "parse Expected one argument."},
            {"[\"collator\", {}, {}]", "parse Expected one argument."},
            {"[\"<=\", 2, 2]", "value true"},
            {"[\">\", \"b\", \"a\"]", "value true"},
            {"[\">=\", [\"get\", \"n\"], 3]", "value false"},
            {"[\"resolved-locale\", [\"collator\", {}]]", "value \"\""},
            {"[\"concat\", [\"collator\", {}]]",
             "parse Expected arguments of type (value), but found (collator) instead."},
        },
        EvaluationContext(1.f, &feature));
}

// A property tested against a constant is compared where the feature keeps it;
// a "let" around the read takes the general path and must agree.
TEST(Comparison, PropertyAgainstConstantAgreesWithTheGeneralPath) {
    // The value 3 is stored as unsigned, as double and as text, next to a signed -3 and a NaN. The
    // constant 3 parses to a double, so a comparison on the stored form has to come to the answer
    // it would give after conversion. The NaN does not upset the outcome checks, because the
    // outcomes hold booleans and not the number itself.
    TestFeature feature({{"u", std::uint64_t(3)},
                         {"i", std::int64_t(-3)},
                         {"d", 3.0},
                         {"nan", std::nan("")},
                         {"s", "3"},
                         {"b", true},
                         {"null", NullValue()},
                         {"list", FeatureValueArray{FeatureValue(std::uint64_t(1)), FeatureValue("a")}}});
    const char* const keys[] = {"u", "i", "d", "nan", "s", "b", "null", "list", "missing"};
    const char* const constants[] = {"3", "-3", "\"3\"", "true", "null"};
    for (const char* op : {"==", "!="}) {
        for (const char* key : keys) {
            for (const char* constant : constants) {
                // For "==", u and 3 the two texts are ["==", ["get", "u"], 3] and ["==", ["let",
                // "v", ["get", "u"], ["var", "v"]], 3]. They mean the same, so a difference in
                // outcome points to the direct path.
                const std::string direct =
                    std::string("[\"") + op + "\", [\"get\", \"" + key + "\"], " + constant + "]";
                const std::string general = std::string("[\"") + op + "\", [\"let\", \"v\", [\"get\", \"" + key +
                                            "\"], [\"var\", \"v\"]], " + constant + "]";
                auto a = parseExpression(direct);
                auto b = parseExpression(general);
                ASSERT_TRUE(a && b) << direct;
                EXPECT_EQ(a->evaluate(EvaluationContext(1.f, &feature)), b->evaluate(EvaluationContext(1.f, &feature)))
                    << direct;
                // Without a feature both report the read's failure.
                EXPECT_EQ(a->evaluate(EvaluationContext(1.f)), b->evaluate(EvaluationContext(1.f))) << direct;
            }
        }
    }
    // The same for a text property matched against labels.
    for (const char* key : keys) {
        const std::string read = std::string("[\"get\", \"") + key + "\"]";
        const std::string direct = "[\"match\", " + read + ", [\"3\", \"x\"], \"hit\", \"miss\"]";
        const std::string general =
            "[\"match\", [\"let\", \"v\", " + read + ", [\"var\", \"v\"]], [\"3\", \"x\"], \"hit\", \"miss\"]";
        auto a = parseExpression(direct);
        auto b = parseExpression(general);
        ASSERT_TRUE(a && b) << direct;
        EXPECT_EQ(a->evaluate(EvaluationContext(1.f, &feature)), b->evaluate(EvaluationContext(1.f, &feature)))
            << direct;
        EXPECT_EQ(a->evaluate(EvaluationContext(1.f)), b->evaluate(EvaluationContext(1.f))) << direct;
    }
    // Agreement would also hold if both paths gave the same wrong answer, so these lines pin
    // results: the text "3" hits its label, the unsigned 3 equals the constant 3, and an absent
    // property equals null.
    auto matched = parseExpression(R"(["match", ["get", "s"], ["3", "x"], "hit", "miss"])");
    EXPECT_EQ(matched->evaluate(EvaluationContext(1.f, &feature)), EvaluationOutcome(ExpressionValue("hit")));
    auto equal = parseExpression(R"(["==", ["get", "u"], 3])");
    EXPECT_EQ(equal->evaluate(EvaluationContext(1.f, &feature)), EvaluationOutcome(ExpressionValue(true)));
    auto missing = parseExpression(R"(["==", ["get", "missing"], null])");
    EXPECT_EQ(missing->evaluate(EvaluationContext(1.f, &feature)), EvaluationOutcome(ExpressionValue(true)));
    // An outcome converts to false when it holds an error. This therefore expects the read to fail
    // for want of a feature, not a comparison that came out false.
    EXPECT_FALSE(equal->evaluate(EvaluationContext(1.f)));
}

TEST(Comparison, GeometryTypeAgainstConstantAgreesWithTheGeneralPath) {
    // The general path, through a binding, compares the type's name.
    const FeatureGeometryType types[] = {FeatureGeometryType::Unknown, FeatureGeometryType::Point,
                                         FeatureGeometryType::LineString, FeatureGeometryType::Polygon,
                                         FeatureGeometryType(7)};
    // The last two names belong to no type: matching is case-sensitive, so "polygon" differs from
    // "Polygon", and the empty name is not taken for the unknown type.
    const char* const names[] = {"\"Unknown\"", "\"Point\"", "\"LineString\"", "\"Polygon\"", "\"polygon\"", "\"\""};
    int equalCount = 0;
    for (const char* op : {"==", "!="}) {
        for (const char* name : names) {
            const std::string direct = std::string("[\"") + op + "\", [\"geometry-type\"], " + name + "]";
            const std::string general =
                std::string("[\"") + op + "\", [\"let\", \"t\", [\"geometry-type\"], [\"var\", \"t\"]], " + name + "]";
            auto a = parseExpression(direct);
            auto b = parseExpression(general);
            ASSERT_TRUE(a && b) << direct;
            for (const auto type : types) {
                TestFeature feature({}, NullValue(), type);
                const auto outcome = a->evaluate(EvaluationContext(1.f, &feature));
                EXPECT_EQ(outcome, b->evaluate(EvaluationContext(1.f, &feature))) << direct << " " << int(type);
                // op is a char pointer, so it goes through a std::string to compare the text and
                // not the address. The outcome is tested before value() is called, so a failed
                // evaluation adds 0 instead of reading a result that is not there.
                equalCount += op == std::string("==") && outcome && outcome.value() == ExpressionValue(true);
            }
            EXPECT_EQ(a->evaluate(EvaluationContext(1.f)), b->evaluate(EvaluationContext(1.f))) << direct;
        }
    }
    // Each type matches its own name once; the type out of range is "Unknown".
    EXPECT_EQ(equalCount, 5);
}

TEST(Comparison, CollatorOrderingOfNonTextsFails) {
    // Feature data must not reach the collator as text when it is not text.
    TestFeature feature({{"a", std::int64_t(1)}, {"b", "x"}});
    EXPECT_EQ(
        evaluateJson("[\"<\", [\"get\", \"a\"], [\"get\", \"b\"], [\"collator\", {}]]", EvaluationContext(&feature)),
        "failure Expected arguments for \"<\" to be (string, string) or (number, number), but found (number, "
        "string) instead.");
    TestFeature texts({{"a", "a"}, {"b", "b"}});
    EXPECT_EQ(
        evaluateJson("[\"<\", [\"get\", \"a\"], [\"get\", \"b\"], [\"collator\", {}]]", EvaluationContext(&texts)),
        "value true");
}

TEST(Comparison, CollatorIsNeverFoldedAndSerialises) {
    auto collator = parseExpression("[\"collator\", {\"locale\": \"fr\"}]");
    ASSERT_TRUE(collator);
    // The option is a constant, yet the collator keeps its own kind and reports a dependency on
    // the feature, where a literal reports no dependencies.
    EXPECT_EQ(collator->kind, ExpressionKind::Collator);
    EXPECT_TRUE(collator->has(ExpressionDependency::Feature));
    const FeatureValue serialized = collator->serialize();
    const auto& options = serialized.get<FeatureValueArray>()[1].get<PropertyMap>();
    EXPECT_EQ(options.at("case-sensitive"), FeatureValue(false));
    EXPECT_EQ(options.at("diacritic-sensitive"), FeatureValue(false));
    EXPECT_EQ(options.at("locale"), FeatureValue("fr"));

    auto compared = parseExpression("[\"==\", \"a\", \"b\", [\"collator\", {}]]");
    EXPECT_EQ(compared->kind, ExpressionKind::Comparison);
    auto plain = parseExpression("[\"==\", [\"get\", \"x\"], \"b\"]");
    auto withCollator = parseExpression("[\"==\", [\"get\", \"x\"], \"b\", [\"collator\", {}]]");
    EXPECT_FALSE(plain->equals(*withCollator));
    EXPECT_FALSE(withCollator->equals(*plain));
    EXPECT_TRUE(plain->equals(*parseExpression("[\"==\", [\"get\", \"x\"], \"b\"]")));
    const FeatureValue comparison = withCollator->serialize();
    const auto& parts = comparison.get<FeatureValueArray>();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], FeatureValue("=="));
    EXPECT_EQ(stringify(parts[1]), "[\"get\",\"x\"]");
    EXPECT_EQ(parts[3].get<FeatureValueArray>()[0], FeatureValue("collator"));
}

TEST(Conditionals, AtAnyAllCaseCoalesce) {
    TestFeature feature({{"a", std::int64_t(5)}, {"xs", FeatureValueArray{1, 2}}});
    // A constant index out of range is reported while parsing, against the last index: 3 > 2 for
    // three items, 0 > -1 for none. Without arguments "any" is false and "all" is true. "any" runs
    // left to right and stops once the answer is known: a true first argument hides the missing
    // property x, which is not a boolean, while a failing first argument ends the call although
    // true follows. In "case" an error in a branch not taken has no effect. "coalesce" moves past
    // null and gives null when nothing is left.
    expectAll(
        {
            {"[\"at\", 1, [\"literal\", [\"a\", \"b\", \"c\"]]]", "value \"b\""},
            {"[\"at\", 3, [\"literal\", [\"a\", \"b\", \"c\"]]]", "parse Array index out of bounds: 3 > 2."},
            {"[\"at\", -1, [\"literal\", [\"a\", \"b\", \"c\"]]]", "parse Array index out of bounds: -1 < 0."},
            {"[\"at\", 1.5, [\"literal\", [\"a\", \"b\", \"c\"]]]",
             "parse Array index must be an integer, but found 1.5 instead."},
            {"[\"at\", 0, [\"literal\", []]]", "parse Array index out of bounds: 0 > -1."},
            {"[\"at\", 0]", "parse Expected 2 arguments, but found 1 instead."},
            {"[\"at\", 1, [\"array\", [\"get\", \"xs\"]]]", "value 2"},
            {"[\"any\"]", "value false"},
            {"[\"all\"]", "value true"},
            {"[\"any\", true, [\"get\", \"x\"]]", "value true"},
            {"[\"any\", false, [\"==\", [\"get\", \"a\"], 5]]", "value true"},
            {"[\"all\", true, [\"==\", [\"get\", \"a\"], 4]]", "value false"},
            {"[\"any\", [\"boolean\", [\"get\", \"a\"]], true]",
             "failure Expected value to be of type boolean, but found number instead."},
            {"[\"case\", true, 1]", "parse Expected at least 3 arguments, but found only 2."},
            {"[\"case\", true, 1, 2, 3]", "parse Expected an odd number of arguments"},
            {"[\"case\", [\"get\", \"a\"], 1, \"x\"]", "parse [3]: Expected number but found string instead."},
            {"[\"case\", [\"==\", [\"get\", \"a\"], 5], \"five\", \"other\"]", "value \"five\""},
            {"[\"case\", false, [\"to-string\", [\"error\", \"not taken\"]], \"fallback\"]", "value \"fallback\""},
            {"[\"coalesce\", [\"get\", \"missing\"], [\"get\", \"a\"], 0]", "value 5"},
            {"[\"coalesce\", [\"get\", \"missing\"], 0]", "value 0"},
            {"[\"coalesce\"]", "parse Expected at least one argument."},
            {"[\"coalesce\", [\"get\", \"missing\"]]", "value null"},
        },
        EvaluationContext(&feature));

    // A value-typed coalesce where a number is expected is wrapped as a whole.
    auto coalesce = parseExpression("[\"coalesce\", [\"get\", \"a\"], 0]", type::Number);
    ASSERT_TRUE(coalesce);
    EXPECT_EQ(coalesce->kind, ExpressionKind::TypeAssertion);
    // The assertion stands outside the coalesce. Placed on the first argument it would turn an
    // absent property into a failure, and the fallback 0 would not be reached.
    EXPECT_EQ(stringify(coalesce->serialize()), "[\"number\",[\"coalesce\",[\"get\",\"a\"],0.0]]");
}

// Arguments of another type than the first one are not parse errors: the
// coalesce takes the first argument's type, or value (and then a wrapping as a
// whole) when one does not fit the expected type.
TEST(Conditionals, CoalesceLeavesItsArgumentsUnchecked) {
    TestFeature feature({{"a", std::int64_t(5)}, {"s", "x"}});
    const EvaluationContext context(&feature);
    // With no expected type a later argument of another type is accepted, so "a" beside 1 parses
    // and "a" is returned. An error is not treated like null: it ends the coalesce although 1
    // would have been usable.
    expectAll(
        {
            {"[\"coalesce\", \"a\", 1]", "value \"a\""},
            {"[\"coalesce\", [\"error\", \"first\"], 1]", "failure first"},
        },
        context);
    struct Expected {
        const char* json;
        ExpressionType type;
        const char* serialized;
        const char* outcome;
    };
    // A mismatch with the expected type is left to evaluation: with the property absent the text
    // "x" reaches the number assertion and fails, while with a set to 5 the same kind of call
    // passes and "x" is not used. For a colour the wrapper is a conversion, "to-color"; for a
    // number or a string it is an assertion.
    const Expected cases[] = {
        {"[\"coalesce\", [\"get\", \"missing\"], \"x\"]", type::Number,
         "[\"number\",[\"coalesce\",[\"get\",\"missing\"],\"x\"]]",
         "failure Expected value to be of type number, but found string instead."},
        {"[\"coalesce\", [\"get\", \"a\"], \"x\"]", type::Number, "[\"number\",[\"coalesce\",[\"get\",\"a\"],\"x\"]]",
         "value 5"},
        {"[\"coalesce\", [\"get\", \"missing\"], 5]", type::Color,
         "[\"to-color\",[\"coalesce\",[\"get\",\"missing\"],5.0]]", "failure Could not parse color from value '5'"},
        {"[\"coalesce\", [\"get\", \"s\"], 1]", type::String, "[\"string\",[\"coalesce\",[\"get\",\"s\"],1.0]]",
         "value \"x\""},
    };
    for (const auto& c : cases) {
        auto expression = parseExpression(c.json, c.type);
        ASSERT_TRUE(expression) << c.json;
        EXPECT_EQ(stringify(expression->serialize()), c.serialized);
        EXPECT_EQ(test::describe(expression->evaluate(context)), c.outcome) << c.json;
    }
}

TEST(Conditionals, NestedKeysAndSiblingErrors) {
    // The key is the path to the argument at fault, where position 0 is the operator name: the
    // first [2] is the "at" call inside "any" and the second is its array argument. "any" wants
    // booleans, which is why "at" asks for array<boolean>.
    EXPECT_EQ(parseErrors("[\"any\", true, [\"at\", 1, 2]]"),
              "[2][2]: Expected array<boolean> but found number instead.");
    // A failing argument keeps its error although its sibling is a builtin call
    // whose overloads are tried one by one.
    EXPECT_EQ(parseErrors("[\"at\", true, [\"get\", \"xs\"]]"), "[1]: Expected number but found boolean instead.");
    // Parsing goes on after a bad argument, so the errors of both arguments are reported, joined
    // by a newline in argument order.
    EXPECT_EQ(parseErrors("[\"at\", true, 5]"),
              "[1]: Expected number but found boolean instead.\n[2]: Expected array but found number instead.");
}

TEST(LetVar, BindingAndScopes) {
    TestFeature feature({{"p", "P"}, {"q", "Q"}});
    // Names may use ASCII letters, digits and '_', and the empty name passes too, since it holds
    // no other character. When a name is bound twice in one "let" the first binding stays, giving
    // 1, while an inner "let" hides the outer one, giving 2. Bindings of one "let" cannot see each
    // other or themselves: the value of b sits at position 4, so the unknown a inside it is
    // reported at [4][1]. A nested "let" is the way to build one binding on another.
    expectAll(
        {
            {"[\"let\", \"a\", 1]", "parse Expected at least 3 arguments, but found 2 instead."},
            {"[\"let\", 1, 2, 3]", "parse [1]: Expected string, but found number instead."},
            {"[\"let\", \"a\", 1, \"-\", 2, [\"var\", \"a\"]]",
             "parse [3]: Variable names must contain only alphanumeric characters or '_'."},
            {"[\"let\", \"a\xc3\xa9\", 1, 2]",
             "parse [1]: Variable names must contain only alphanumeric characters or '_'."},
            {"[\"let\", \"A_z9\", 1, \"\", 2, [\"+\", [\"var\", \"A_z9\"], [\"var\", \"\"]]]", "value 3"},
            {"[\"let\", \"a\", 1, \"a\", 2, [\"var\", \"a\"]]", "value 1"},
            {"[\"let\", \"a\", 1, \"b\", [\"var\", \"a\"], [\"var\", \"b\"]]",
             "parse [4][1]: Unknown variable \"a\". Make sure \"a\" has been bound in an enclosing \"let\" "
             "expression before using it."},
            {"[\"let\", \"a\", 1, [\"let\", \"a\", 2, [\"var\", \"a\"]]]", "value 2"},
            {"[\"let\", \"a\", 1, [\"let\", \"b\", [\"var\", \"a\"], [\"var\", \"b\"]]]", "value 1"},
            {"[\"let\", \"a\", 1, \"b\", [\"+\", [\"var\", \"b\"], 1]]",
             "parse [4][1][1]: Unknown variable \"b\". Make sure \"b\" has been bound in an enclosing \"let\" "
             "expression before using it."},
            {"[\"var\", \"x\"]",
             "parse [1]: Unknown variable \"x\". Make sure \"x\" has been bound in an enclosing \"let\" expression "
             "before using it."},
            {"[\"var\"]", "parse 'var' expression requires exactly one string literal argument."},
            {"[\"var\", 1]", "parse 'var' expression requires exactly one string literal argument."},
            {"[\"var\", \"a\", \"b\"]", "parse 'var' expression requires exactly one string literal argument."},
            {"[\"let\", \"a\", [\"get\", \"p\"], [\"concat\", [\"var\", \"a\"], [\"var\", \"a\"]]]", "value \"PP\""},
        },
        EvaluationContext(&feature));

    auto let = parseExpression("[\"let\", \"a\", [\"get\", \"p\"], [\"var\", \"a\"]]");
    ASSERT_TRUE(let);
    EXPECT_EQ(let->dependencies, 49u);
    EXPECT_EQ(let->type, type::Value);
    EXPECT_EQ(test::describe(let->evaluate(EvaluationContext(&feature))), "value \"P\"");
    const auto outputs = let->possibleOutputValues();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_FALSE(outputs[0]);
    // Variable names do not count in equality, as a and z bound to the same read are equal; what
    // is bound does count, as the next line shows by reading q instead of p.
    EXPECT_TRUE(let->equals(*parseExpression("[\"let\", \"z\", [\"get\", \"p\"], [\"var\", \"z\"]]")));
    EXPECT_FALSE(let->equals(*parseExpression("[\"let\", \"z\", [\"get\", \"q\"], [\"var\", \"z\"]]")));
    // Bindings are written in the order of their names and not as they were given, so b before a
    // comes back as a before b. The meaning stays the same, because bindings of one "let" cannot
    // refer to each other.
    EXPECT_EQ(stringify(parseExpression("[\"let\", \"b\", [\"get\", \"q\"], \"a\", [\"get\", \"p\"], [\"var\", \"a\"]]")
                            ->serialize()),
              "[\"let\",\"a\",[\"get\",\"p\"],\"b\",[\"get\",\"q\"],[\"var\",\"a\"]]");

    // A var bound to a constant folds away; the let keeps its binding alive.
    auto folded = parseExpression("[\"let\", \"a\", 2, [\"*\", [\"var\", \"a\"], 3]]");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->kind, ExpressionKind::Literal);
    EXPECT_EQ(stringify(folded->serialize()), "6.0");
    // The body 2 * 3 folds to 6.0 and does not use a, but the binding reads the feature, so the
    // "let" is not replaced by its body.
    auto kept = parseExpression("[\"let\", \"a\", [\"get\", \"p\"], [\"*\", 2, 3]]");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind, ExpressionKind::Let);
    EXPECT_EQ(stringify(kept->serialize()), "[\"let\",\"a\",[\"get\",\"p\"],6.0]");
}

TEST(Match, LabelsAndFallback) {
    auto match = parseExpression("[\"match\", [\"get\", \"k\"], \"a\", 1, \"b\", 2, 0]");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->type, type::Number);
    const std::pair<FeatureValue, const char*> strings[] = {
        {"a", "value 1"}, {"b", "value 2"}, {"c", "value 0"}, {std::int64_t(5), "value 0"}};
    for (const auto& [k, outcome] : strings) {
        TestFeature f({{"k", k}});
        EXPECT_EQ(test::describe(match->evaluate(EvaluationContext(&f))), outcome);
    }

    auto numbers = parseExpression("[\"match\", [\"get\", \"n\"], [1, 2], \"low\", 3, \"mid\", \"high\"]");
    ASSERT_TRUE(numbers);
    // An input matches when its value is a labelled whole number, however it is stored: signed 2,
    // unsigned 1 and the double 3.0 find their labels, 3.5 does not. The rows with 1e300, the
    // infinities and NaN matter because converting such a double to a 64-bit integer is undefined
    // in C++; they have to be sorted out before a conversion and take the fallback, as a text
    // does.
    const std::pair<FeatureValue, const char*> rows[] = {
        {std::int64_t(2), "value \"low\""},  {3.0, "value \"mid\""},        {3.5, "value \"high\""},
        {std::int64_t(7), "value \"high\""}, {"x", "value \"high\""},       {1e300, "value \"high\""},
        {INFINITY, "value \"high\""},        {-INFINITY, "value \"high\""}, {NAN, "value \"high\""},
        {std::uint64_t(1), "value \"low\""},
    };
    for (const auto& [n, outcome] : rows) {
        TestFeature f({{"n", n}});
        EXPECT_EQ(test::describe(numbers->evaluate(EvaluationContext(&f))), outcome);
    }
    // An empty feature and no feature differ: with the first the property is absent and the
    // fallback is taken, with the second the read itself fails.
    TestFeature none;
    EXPECT_EQ(test::describe(numbers->evaluate(EvaluationContext(&none))), "value \"high\"");
    EXPECT_EQ(test::describe(numbers->evaluate(EvaluationContext(3.f))),
              "failure Feature data is unavailable in the current evaluation context.");
}

TEST(Match, ParseErrors) {
    // 9007199254740991 is 2^53 - 1; beyond 2^53 doubles cannot hold every integer, so labels past
    // the limit are refused on either side of zero. The labels fix the type wanted of the input,
    // so a text input with the label 1 is blamed at [1], the input. The first output fixes the
    // type of the later ones: after 10 the text "s" is refused at [5]. Duplicates are found both
    // inside one list, at [2], and across branches, at [4].
    const Case cases[] = {
        {"[\"match\", [\"get\", \"k\"], 1.5, \"a\", \"b\"]",
         "parse [2]: Numeric branch labels must be integer values."},
        {"[\"match\", [\"get\", \"k\"], 9007199254740992, \"a\", \"b\"]",
         "parse [2]: Branch labels must be integers no larger than 9007199254740991."},
        {"[\"match\", [\"get\", \"k\"], -9007199254740992, \"a\", \"b\"]",
         "parse [2]: Branch labels must be integers no larger than 9007199254740991."},
        {"[\"match\", [\"get\", \"k\"], 1e300, \"a\", \"b\"]",
         "parse [2]: Branch labels must be integers no larger than 9007199254740991."},
        {"[\"match\", [\"get\", \"k\"], true, \"a\", \"b\"]", "parse [2]: Branch labels must be numbers or strings."},
        {"[\"match\", [\"get\", \"k\"], null, \"a\", \"b\"]", "parse [2]: Branch labels must be numbers or strings."},
        {"[\"match\", [\"get\", \"k\"], {}, \"a\", \"b\"]", "parse [2]: Branch labels must be numbers or strings."},
        {"[\"match\", [\"get\", \"k\"], [[1]], \"a\", \"b\"]", "parse [2]: Branch labels must be numbers or strings."},
        {"[\"match\", [\"get\", \"k\"], [], 1, 0]", "parse [2]: Expected at least one branch label."},
        {"[\"match\", [\"get\", \"k\"], 1, \"a\", \"b\", \"c\", \"d\"]",
         "parse [4]: Expected number but found string instead."},
        {"[\"match\", [\"get\", \"k\"], 1, \"a\", 1, \"b\", \"c\"]", "parse [4]: Branch labels must be unique."},
        {"[\"match\", [\"get\", \"k\"], [1, 1], \"a\", \"c\"]", "parse [2]: Branch labels must be unique."},
        {"[\"match\", [\"to-string\", [\"get\", \"k\"]], 1, \"a\", \"b\"]",
         "parse [1]: Expected number but found string instead."},
        {"[\"match\", [\"get\", \"k\"], 1, \"a\"]", "parse Expected at least 4 arguments, but found only 3."},
        {"[\"match\", [\"get\", \"k\"], 1, \"a\", \"b\", \"c\"]", "parse Expected an even number of arguments."},
        {"[\"match\", [\"get\", \"k\"], 1, 10, 2, \"s\", 0]", "parse [5]: Expected number but found string instead."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(evaluateJson(c.json), c.outcome) << c.json;
    EXPECT_TRUE(
        parseExpression("[\"match\", [\"get\", \"k\"], 9007199254740991, \"a\", -9007199254740991, \"b\", "
                        "1.0, \"c\", \"d\"]"));
    EXPECT_EQ(evaluateJson("[\"match\", 1.0, 1, \"one\", \"other\"]"), "value \"one\"");
}

TEST(Match, SerialisationAndEquality) {
    // Labels that lead to one output are written as a sorted list, so "b", "a" becomes "a", "b".
    EXPECT_EQ(stringify(parseExpression("[\"match\", [\"get\", \"k\"], [\"b\", \"a\"], 1, \"c\", 2, 0]")->serialize()),
              "[\"match\",[\"get\",\"k\"],[\"a\",\"b\"],1.0,\"c\",2.0,0.0]");
    EXPECT_EQ(stringify(parseExpression("[\"match\", [\"get\", \"k\"], [\"a\"], 1, 0]")->serialize()),
              "[\"match\",[\"get\",\"k\"],\"a\",1.0,0.0]");
    // Integer labels are sorted by value: -5 comes before 3 although it was given second, and its
    // output moves with it.
    EXPECT_EQ(stringify(parseExpression("[\"match\", [\"get\", \"k\"], 3, \"p\", -5, \"q\", \"r\"]")->serialize()),
              "[\"match\",[\"get\",\"k\"],-5,\"q\",3,\"p\",\"r\"]");

    // Equal tables are equal whatever the order in which their labels were inserted.
    auto forward = parseExpression(
        "[\"match\", [\"get\", \"k\"], \"a\", 1, \"b\", 2, \"c\", 3, \"d\", 4, \"e\", 5, \"f\", 6, \"g\", 7, 0]");
    auto backward = parseExpression(
        "[\"match\", [\"get\", \"k\"], \"g\", 7, \"f\", 6, \"e\", 5, \"d\", 4, \"c\", 3, \"b\", 2, \"a\", 1, 0]");
    EXPECT_TRUE(forward->equals(*backward));
    EXPECT_TRUE(backward->equals(*forward));
    // The labels are those of forward and one output differs, 9 instead of 1 for "a", so equality
    // has to look at the outputs and not just at the labels.
    auto changed = parseExpression(
        "[\"match\", [\"get\", \"k\"], \"g\", 7, \"f\", 6, \"e\", 5, \"d\", 4, \"c\", 3, \"b\", 2, \"a\", 9, 0]");
    EXPECT_FALSE(forward->equals(*changed));
    // The label 1 and the label "1" hold the same digit but differ in type, so the two matches
    // must not be equal, whichever side is asked.
    auto integers = parseExpression("[\"match\", [\"get\", \"k\"], 1, 1, 0]");
    auto strings = parseExpression("[\"match\", [\"get\", \"k\"], \"1\", 1, 0]");
    EXPECT_FALSE(integers->equals(*strings));
    EXPECT_FALSE(strings->equals(*integers));
}

TEST(ArrayStringOperators, InIndexOfLengthSlice) {
    // Lengths and positions in text count bytes: the accented letter takes two, so the b after it
    // is at 2. That b is written \x62 because a plain b would be read as part of the hex escape.
    // In a text "index-of" searches for null as "null", while "in" answers false for it. A start
    // of 1.9 is cut to 1. In "slice" a negative index counts from the end, so 1 to -1 on "abcdef"
    // is 1 to 5, "bcde"; indices beyond the ends are clamped, and an end before the start gives an
    // empty result.
    expectAll({
        {"[\"in\", \"b\", \"abc\"]", "value true"},
        {"[\"in\", \"\", \"abc\"]", "value true"},
        {"[\"in\", 2, [\"literal\", [1, 2, 3]]]", "value true"},
        {"[\"in\", 4, [\"literal\", [1, 2, 3]]]", "value false"},
        {"[\"in\", null, \"null\"]", "value false"},
        {"[\"in\", \"a\", null]", "value false"},
        {"[\"in\", 1, \"a1b\"]", "value true"},
        {"[\"in\", 1]", "parse Expected 2 arguments, but found 1 instead."},
        {"[\"in\", [\"literal\", [1]], \"a\"]",
         "parse Expected first argument to be of type boolean, string or number, but found array<number, 1> "
         "instead."},
        {"[\"in\", 1, 2]", "parse Expected second argument to be of type array or string, but found number instead."},
        {"[\"index-of\", \"b\", \"abcb\"]", "value 1"},
        {"[\"index-of\", \"b\", \"abcb\", 2]", "value 3"},
        {"[\"index-of\", \"b\", \"abcb\", 10]", "value -1"},
        {"[\"index-of\", \"\", \"abc\", 2]", "value 2"},
        {"[\"index-of\", \"\", \"abc\", 4]", "value -1"},
        {"[\"index-of\", \"b\", \"\xc3\xa9\x62\"]", "value 2"},
        {"[\"index-of\", null, \"a null\"]", "value 2"},
        {"[\"index-of\", null, [\"literal\", [1, null]]]", "value 1"},
        {"[\"index-of\", 2.5, \"x2.5\"]", "value 1"},
        {"[\"index-of\", true, \"is true\"]", "value 3"},
        {"[\"index-of\", \"a\", \"aXa\", -3]", "value 0"},
        {"[\"index-of\", \"a\", \"aaa\", 1.9]", "value 1"},
        {"[\"index-of\", 3, [\"literal\", [1, 2, 3]], 5]", "value -1"},
        {"[\"index-of\", \"a\"]", "parse Expected 2 or 3 arguments, but found 1 instead."},
        {"[\"index-of\", \"a\", 5]",
         "parse Expected second argument to be of type array or string, but found number instead."},
        {"[\"index-of\", \"a\", \"a\", \"x\"]",
         "parse Expected third argument to be of type number, but found string instead."},
        {"[\"length\", \"h\xc3\xa9llo\"]", "value 6"},
        {"[\"length\", [\"literal\", []]]", "value 0"},
        {"[\"length\", \"a\", \"b\"]", "parse Expected one argument, but found 2 instead."},
        {"[\"length\", 5]", "parse Expected argument of type string or array, but found number instead."},
        {"[\"slice\", \"abcdef\", 2]", "value \"cdef\""},
        {"[\"slice\", \"abcdef\", 2, 4]", "value \"cd\""},
        {"[\"slice\", \"abcdef\", -2]", "value \"ef\""},
        {"[\"slice\", \"abcdef\", 1, -1]", "value \"bcde\""},
        {"[\"slice\", \"abcdef\", 4, 2]", "value \"\""},
        {"[\"slice\", \"abcdef\", 6]", "value \"\""},
        {"[\"slice\", \"abcdef\", 2, 100]", "value \"cdef\""},
        {"[\"slice\", \"abc\", -10]", "value \"abc\""},
        {"[\"slice\", \"abc\", 0, -10]", "value \"\""},
        {"[\"slice\", [\"literal\", [1, 2, 3]], 1]", "value [2,3]"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], -1]", "value [3]"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], 0, -1]", "value [1,2]"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], 2, 1]", "value []"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], 5, 10]", "value []"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], -10]", "value [1,2,3]"},
        {"[\"slice\", [\"literal\", [1, 2, 3]], -10, -10]", "value []"},
        {"[\"slice\", \"abc\", 1, \"x\"]", "parse Expected value to be of type number, but found string instead."},
        {"[\"slice\", 5, 1]", "parse Expected first argument to be of type array or string, but found number instead."},
        {"[\"slice\", \"a\"]", "parse Expected 2 or 3 arguments, but found 1 instead."},
    });
    // The start comes from the feature, so the result is not known while parsing. The type is
    // taken over from the input, length included.
    auto slice = parseExpression("[\"slice\", [\"literal\", [1, 2, 3]], [\"get\", \"s\"]]");
    ASSERT_TRUE(slice);
    EXPECT_EQ(toString(slice->type), "array<number, 3>");
    TestFeature number({{"v", 5.0}});
    EXPECT_EQ(evaluateJson("[\"length\", [\"get\", \"v\"]]", EvaluationContext(&number)),
              "failure Expected value to be of type string or array, but found number instead.");
}

// Every operator passes a failing child's outcome on unchanged.
TEST(Operators, PassChildFailuresThrough) {
    TestFeature feature({{"s", "abc"}, {"xs", FeatureValueArray{1, 2}}});
    // Children of each type whose evaluation fails on this feature.
    const std::pair<char, std::string> children[] = {
        {'n', "[\"number\", [\"get\", \"s\"]]"},  {'s', "[\"string\", [\"get\", \"xs\"]]"},
        {'b', "[\"boolean\", [\"get\", \"s\"]]"}, {'a', "[\"array\", [\"get\", \"s\"]]"},
        {'v', "[\"error\", \"child failed\"]"},
    };
    // Earlier arguments are chosen so that evaluation reaches the failing child: false before it
    // in "any", true in "all", null in "coalesce". The "match" rows put it in turn at the input,
    // at the output of the label that matches, and at the fallback, reached with input 2 against
    // label 1. A template holds one placeholder, since the loop replaces the first it finds.
    const std::string templates[] = {
        "[\"==\", %n, 1]",
        "[\"<\", 1, %n]",
        "[\"==\", \"a\", %s, [\"collator\", {}]]",
        "[\"==\", \"a\", \"b\", [\"collator\", {\"case-sensitive\": %b}]]",
        "[\"at\", %n, [\"literal\", [1]]]",
        "[\"at\", 0, %a]",
        "[\"any\", false, %b]",
        "[\"all\", true, %b]",
        "[\"case\", %b, 1, 2]",
        "[\"case\", true, %n, 2]",
        "[\"case\", false, 1, %n]",
        "[\"coalesce\", null, %v]",
        "[\"let\", \"a\", %v, [\"var\", \"a\"]]",
        "[\"let\", \"a\", 1, %v]",
        "[\"match\", %n, 1, \"a\", \"b\"]",
        "[\"match\", 1, 1, %s, \"b\"]",
        "[\"match\", 2, 1, \"a\", %s]",
        "[\"in\", %s, \"abc\"]",
        "[\"in\", \"a\", %s]",
        "[\"index-of\", %s, \"abc\"]",
        "[\"index-of\", \"a\", %v]",
        "[\"index-of\", \"a\", \"abc\", %v]",
        "[\"length\", %s]",
        "[\"slice\", %v, 1]",
        "[\"slice\", \"abc\", %v]",
        "[\"slice\", \"abc\", 1, %v]",
        "[\"string\", %v]",
        "[\"to-number\", %v]",
        "[\"+\", 1, %n]",
        "[\"concat\", %v, \"x\"]",
    };
    for (std::string json : templates) {
        const auto at = json.find('%');
        const char which = json[at + 1];
        std::string child;
        for (const auto& [kind, text] : children) {
            if (kind == which)
                child = text;
        }
        // Two characters are replaced, the percent sign and its letter: ["length", %s] becomes
        // ["length", ["string", ["get", "xs"]]].
        json.replace(at, 2, child);
        const std::string alone = evaluateJson(child, EvaluationContext(&feature));
        // rfind with position 0 can match at the start alone, so this tests for the prefix.
        // Without it a child that succeeds or does not parse could make the comparison below pass
        // or fail for the wrong reason.
        ASSERT_EQ(alone.rfind("failure ", 0), 0u) << child;
        EXPECT_EQ(evaluateJson(json, EvaluationContext(&feature)), alone) << json;
    }
}
