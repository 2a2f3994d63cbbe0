// Operators over texts, numbers as text and large tables, against references
// worked out by hand (bytes of UTF-8, shortest round-trip number texts, Qt's
// locale texts).
#include "expression_test_util.hpp"

#include <gtest/gtest.h>
#include <charconv>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::expectAll;

// Positions and lengths count bytes: é is two bytes, the emoji written as a
// surrogate pair in JSON is four.
TEST(TextOperators, CountBytesOfUtf8) {
    expectAll({
        {R"(["length", "h\u00e9llo"])", "value 6"},
        {R"(["length", "\ud83d\ude00"])", "value 4"},
        {R"(["index-of", "l", "h\u00e9llo"])", "value 3"},
        {R"(["index-of", "l", "h\u00e9llo", 4])", "value 4"},
        {R"(["index-of", "b", "\ud83d\ude00b"])", "value 4"},
        {R"(["index-of", "\ud83d\ude00", "a\ud83d\ude00"])", "value 1"},
        {R"(["index-of", "\u00e9", "e\u0301\u00e9"])", "value 3"},
        {R"(["slice", "h\u00e9llo", 3])", "value \"llo\""},
        {R"(["slice", "h\u00e9llo", 1, 3])", "value \"\u00e9\""},
        {R"(["slice", "\ud83d\ude00x", 4])", "value \"x\""},
        {R"(["slice", "\ud83d\ude00x", -1])", "value \"x\""},
        {R"(["slice", "\ud83d\ude00x", 0, -1])", "value \"\U0001F600\""},
        {R"(["in", "\u00e9", "h\u00e9llo"])", "value true"},
        {R"(["in", "\ud83d\ude00", "a\ud83d\ude00b"])", "value true"},
        {R"(["in", "\u00e8", "h\u00e9llo"])", "value false"},
    });
    // A cut through a character keeps the bytes it was given.
    EXPECT_EQ(test::evaluateJson(R"(["length", ["slice", "\u00e9", 1]])"), "value 1");
    EXPECT_EQ(test::evaluateJson(R"(["length", ["slice", "\ud83d\ude00", 1, 3]])"), "value 2");
}

TEST(TextOperators, InComparesValuesOfMixedTypes) {
    expectAll({
        {R"(["in", 1, ["literal", [true, "1", 1]]])", "value true"},
        {R"(["in", "1", ["literal", [1, true]]])", "value false"},
        {R"(["in", true, ["literal", [1, "true"]]])", "value false"},
        {R"(["in", false, ["literal", [0, "", false]]])", "value true"},
        {R"(["in", 2, ["literal", [2.0]]])", "value true"},
        // In a text the needle's text form is looked for.
        {R"(["in", true, "a true b"])", "value true"},
        {R"(["in", 1.5, "x1.5"])", "value true"},
        {R"(["in", 3000000000, "3000000000.0"])", "value true"},
        {R"(["in", null, ["literal", [null]]])", "value false"},
        {R"(["in", "a", null])", "value false"},
        {R"(["in", ["literal", [1]], ["literal", [[1]]]])",
         "parse Expected first argument to be of type boolean, string or number, but found array<number, 1> instead."},
        {R"(["in", 1, 2])", "parse Expected second argument to be of type array or string, but found number instead."},
    });
}

// The writer's text that reads back as the same double (its digit generation
// is not always the shortest: 0.1 + 0.2 gives ...07 where ...04 would do);
// integers of the 32-bit range without a fraction.
TEST(TextOperators, ToStringOfNumbersRoundTrips) {
    expectAll({
        {R"(["to-string", 0.1])", "value \"0.1\""},
        {R"(["to-string", ["+", 0.1, 0.2]])", "value \"0.30000000000000007\""},
        {R"(["to-string", ["-", 0.3, 0.1]])", "value \"0.19999999999999999\""},
        {R"(["to-string", ["/", 1, 3]])", "value \"0.3333333333333333\""},
        {R"(["to-string", 2147483647])", "value \"2147483647\""},
        {R"(["to-string", -2147483648])", "value \"-2147483648\""},
        {R"(["to-string", 2147483648])", "value \"2147483648.0\""},
        {R"(["to-string", 3000000000])", "value \"3000000000.0\""},
        {R"(["to-string", 1e21])", "value \"1e21\""},
        {R"(["to-string", 1e-7])", "value \"1e-7\""},
        {R"(["to-string", 5e-324])", "value \"5e-324\""},
        {R"(["to-string", 1.7976931348623157e308])", "value \"1.7976931348623157e308\""},
        {R"(["to-string", 123456789.125])", "value \"123456789.125\""},
        {R"(["to-string", -0.5])", "value \"-0.5\""},
        {R"(["to-string", ["/", 0, 0]])", "value \"\""},
    });
    for (const double number : {0.1 + 0.2, 0.3 - 0.1, 1.0 / 3, 5e-324, 2.5e-308, 1.7976931348623157e308, 4.35, 1e23,
                                9007199254740993.0, -123.456e-200}) {
        vdr::style::test::TestFeature feature;
        feature.properties["n"] = number;
        const auto outcome =
            test::parseExpression(R"(["to-string", ["get", "n"]])")->evaluate(EvaluationContext(0, &feature));
        ASSERT_TRUE(outcome);
        const std::string text = outcome.value().get<std::string>();
        // Read back without the C locale's decimal separator, which a German locale makes a comma.
        double back = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(read.ec, std::errc()) << text;
        EXPECT_EQ(read.ptr, text.data() + text.size()) << text;
        EXPECT_EQ(back, number) << text;
    }
}

// Qt's locale texts: fixed notation with exactly the maximum fraction digits;
// the minimum is not used.
TEST(TextOperators, NumberFormatOptions) {
    expectAll({
        {R"(["number-format", 1234.5678, {"locale": "en-US"}])", "value \"1,234.568\""},
        {R"(["number-format", 1234.5678, {"locale": "de-DE"}])", "value \"1.234,568\""},
        {R"(["number-format", 1234.5678, {"locale": "en-US", "max-fraction-digits": 1}])", "value \"1,234.6\""},
        {R"(["number-format", 1234.56, {"locale": "en-US", "max-fraction-digits": 0}])", "value \"1,235\""},
        {R"(["number-format", 1.5, {"locale": "en-US", "min-fraction-digits": 4, "max-fraction-digits": 2}])",
         "value \"1.50\""},
        {R"(["number-format", 1.5, {"locale": "en-US", "max-fraction-digits": 2.9}])", "value \"1.50\""},
        {R"(["number-format", 1.5, {"locale": "en-US", "max-fraction-digits": -2}])", "value \"2\""},
        {R"(["number-format", -1234.5, {"locale": "en-US", "currency": "USD"}])", "value \"($1,234.50)\""},
        {R"(["number-format", 1234.5, {"locale": "de-DE", "currency": "EUR"}])", "value \"1.234,50\u00a0\u20ac\""},
        {R"(["number-format", 1, {"locale": 5}])",
         "parse [1]: Expected string but found number instead.\nNumber-format locale parsing failed."},
    });
    // A huge digit count is bounded, not allocated.
    const std::string text = test::evaluateJson(R"(["number-format", 0.5, {"max-fraction-digits": 1e12}])");
    EXPECT_LT(text.size(), 2000u);
    EXPECT_GT(text.size(), 1000u);
}

TEST(TextOperators, CoalesceTakesTheFirstAvailableImage) {
    const std::set<std::string> available{"b", "c"};
    const EvaluationContext context(0, nullptr, &available, nullptr);
    const auto image = [](const char* name, bool present) {
        return std::string("value {\"available\":") + (present ? "true" : "false") + ",\"name\":\"" + name + "\"}";
    };
    struct Case {
        const char* json;
        std::string outcome;
    } cases[] = {
        {R"(["coalesce", ["image", "a"], ["image", "b"], ["image", "c"]])", image("b", true)},
        {R"(["coalesce", ["image", "c"], ["image", "b"]])", image("c", true)},
        {R"(["coalesce", ["image", "x"], ["image", "y"]])", image("x", false)},
        {R"(["coalesce", ["image", "x"]])", image("x", false)},
        // A failing argument ends the search.
        {R"(["coalesce", ["image", ["get", "missing"]], ["image", "b"]])",
         "failure Feature data is unavailable in the current evaluation context."},
    };
    for (const auto& c : cases) {
        ExpressionParser parser(type::ResolvedImage);
        auto expression = test::parseWith(parser, c.json);
        ASSERT_TRUE(expression) << c.json << parser.joinedErrors();
        EXPECT_EQ(test::describe(expression->evaluate(context)), c.outcome) << c.json;
    }
}

namespace {

double secondsPerLookup(const Expression& expression, int labels) {
    vdr::style::test::TestFeature feature;
    constexpr int lookups = 20000;
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (int i = 0; i < lookups; ++i) {
        feature.properties["k"] = double((i * 7919) % labels);
        const auto outcome = expression.evaluate(EvaluationContext(0, &feature));
        sum += outcome.value().get<double>();
    }
    EXPECT_GT(sum, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / lookups;
}

std::string bigMatch(int labels) {
    std::string text = "[\"match\", [\"get\", \"k\"]";
    for (int i = 0; i < labels; ++i)
        text += ", " + std::to_string(i) + ", " + std::to_string(i + 1);
    return text + ", -1]";
}

std::string bigStep(int stops) {
    std::string text = "[\"step\", [\"get\", \"k\"], -1";
    for (int i = 0; i < stops; ++i)
        text += ", " + std::to_string(i) + ", " + std::to_string(i + 1);
    return text + "]";
}

}  // namespace

// A lookup in 20000 labels or stops costs about what one in 16 does: hashed
// labels, a logarithmic stop search, never a walk through the table.
TEST(TextOperators, LargeMatchAndStepTablesLookUpWithoutWalking) {
    for (const auto make : {bigMatch, bigStep}) {
        const auto small = test::parseExpression(make(16), type::Number);
        const auto large = test::parseExpression(make(20000), type::Number);
        ASSERT_TRUE(small && large);
        // Hand-checked picks: label or stop 12345 gives 12346.
        vdr::style::test::TestFeature feature;
        feature.properties["k"] = 12345.0;
        EXPECT_EQ(test::describe(large->evaluate(EvaluationContext(0, &feature))), "value 12346");
        feature.properties["k"] = 12345.5;
        EXPECT_EQ(test::describe(large->evaluate(EvaluationContext(0, &feature))),
                  make == bigStep ? "value 12346" : "value -1");
        const double smallCost = secondsPerLookup(*small, 16);
        const double largeCost = secondsPerLookup(*large, 20000);
        // A walk would be over a thousand times dearer.
        EXPECT_LT(largeCost, smallCost * 20) << smallCost << " " << largeCost;
    }
}
