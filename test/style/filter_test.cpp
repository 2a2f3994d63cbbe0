/*
 * Checks how filters are converted from JSON or host values, evaluated against features, compared
 * and written back. Input takes one of two routes: legacy syntax is rewritten into builtin
 * expressions and its original JSON is kept for serialising, while expression syntax is parsed as
 * it stands. The helpers convert a text, report which syntax it was taken for, and run the
 * resulting filter on a test feature. Later tests run equivalent filters over the same grid of
 * features and require equal answers, so a shortcut in evaluation cannot drift from the general
 * path.
 */
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/parser.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/util/json_convertible.hpp>

#include <gtest/gtest.h>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::conversion::ConversionError;
using vdr::style::conversion::ConvertibleValue;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

namespace {

// A failed conversion is recorded as a test failure, and the caller then gets a default filter,
// which passes everything. Read a later mismatch in the same test with that in mind.
Filter filterOf(const std::string& json) {
    std::string error;
    auto filter = fromJson<Filter>(json, error);
    EXPECT_TRUE(filter) << json << ": " << error;
    return filter ? *filter : Filter();
}

// The converted expression as JSON text.
std::string convertedExpression(const std::string& json) {
    // Shows what the filter evaluates, not what Filter::serialize gives: for a legacy filter the
    // two differ, as ["==","class","park"] is evaluated as ["filter-==","class","park"].
    const Filter filter = filterOf(json);
    return filter.expression ? stringify((*filter.expression)->serialize()) : "(none)";
}

// The result starts as false, so it stays false if the callback is not run.
bool legacy(const std::string& json) {
    bool result = false;
    ConversionError error;
    conversion::withJsonDocument(
        json, error, [&](const ConvertibleValue& value) { result = !conversion::isExpressionFilter(value); });
    return result;
}

// The context takes the feature's address. A temporary passed by a test lives until the end of the
// full expression that makes the call, which is long enough.
bool passes(const Filter& filter, const TestFeature& feature) {
    return filter(EvaluationContext(10.0f, &feature));
}

}  // namespace

TEST(Filter, DefaultPassesEverythingAndIsNotSet) {
    const Filter filter;
    const TestFeature feature({{"a", FeatureValue(1.0)}});
    EXPECT_TRUE(passes(filter, feature));
    // With no expression to evaluate, the filter needs no feature either.
    EXPECT_TRUE(filter(EvaluationContext()));
    EXPECT_FALSE(filter.isSet());
    EXPECT_EQ(filter.serialize(), FeatureValue(NullValue()));
}

TEST(Filter, OnlyATrueBooleanPasses) {
    // The expression is parsed directly, without the filter converter, so it may yield a value of
    // any type. That puts the test on the filter's own check of the result: the number 1, the text
    // "true" and null all count as a rejection.
    ExpressionParser parser;
    auto document = test::parseJsonForTest(R"(["get", "x"])");
    Filter filter(parser.parse(conversion::makeJsonConvertible(document)));
    EXPECT_TRUE(passes(filter, TestFeature({{"x", FeatureValue(true)}})));
    EXPECT_FALSE(passes(filter, TestFeature({{"x", FeatureValue(false)}})));
    EXPECT_FALSE(passes(filter, TestFeature({{"x", FeatureValue(1.0)}})));
    EXPECT_FALSE(passes(filter, TestFeature({{"x", FeatureValue(std::string("true"))}})));
    EXPECT_FALSE(passes(filter, TestFeature({{"x", FeatureValue(NullValue())}})));
    EXPECT_FALSE(passes(filter, TestFeature()));
    // A failing evaluation rejects the feature.
    const Filter asserted = filterOf(R"(["boolean", ["get", "x"]])");
    EXPECT_FALSE(passes(asserted, TestFeature({{"x", FeatureValue(1.0)}})));
    EXPECT_TRUE(passes(asserted, TestFeature({{"x", FeatureValue(true)}})));
}

TEST(Filter, SerialisesAsWritten) {
    // A legacy filter returns the JSON it was given. The builtin it was rewritten into shows up
    // when the expression itself is serialised.
    const Filter legacyFilter = filterOf(R"(["==", "class", "park"])");
    EXPECT_TRUE(legacyFilter.isSet());
    EXPECT_EQ(stringify(legacyFilter.serialize()), R"(["==","class","park"])");
    EXPECT_EQ(convertedExpression(R"(["==", "class", "park"])"), R"(["filter-==","class","park"])");
    const Filter expressionFilter = filterOf(R"(["==", ["get", "class"], "park"])");
    // Without kept JSON, serialize falls back on the expression, whose text here equals the input.
    EXPECT_FALSE(expressionFilter.legacyJson);
    EXPECT_EQ(stringify(expressionFilter.serialize()), stringify((*expressionFilter.expression)->serialize()));
    EXPECT_EQ(stringify(expressionFilter.serialize()), R"(["==",["get","class"],"park"])");
}

// Two conversions of the same text build two expressions and so compare unequal, while a copy
// shares the expression of its source. Two filters without an expression are equal. Code that uses
// this comparison to detect changes will see a reparsed but identical filter as new.
TEST(Filter, EqualityIsIdentityOfTheExpression) {
    const Filter a = filterOf(R"(["==", "class", "park"])");
    const Filter b = filterOf(R"(["==", "class", "park"])");
    const Filter copy = a;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == copy);
    EXPECT_TRUE(Filter() == Filter());
    EXPECT_FALSE(a == Filter());
    // The legacy JSON takes no part.
    Filter withoutJson = a;
    // Resets the member of the copy, so a still has its JSON and the two differ in that alone.
    withoutJson.legacyJson.reset();
    EXPECT_TRUE(a == withoutJson);
}

TEST(FilterConversion, WhichSyntax) {
    struct Case {
        const char* json;
        bool legacy;
    };
    // The operator picks the rule. "==" counts as legacy with exactly two operands, neither of
    // them an array, while "in" looks at its operands: a text property followed by plain values is
    // legacy, a number first or an array second is not. "has" with an ordinary name is an
    // expression, but "$id" and "$type" make it legacy. For "any" the members decide: one legacy
    // comparison makes the whole legacy, even with a bare true beside it. An unknown operator is
    // left to the expression parser, and input without a text operator counts as legacy.
    const Case cases[] = {
        {R"(["==", "class", "park"])", true},
        {R"(["==", ["get", "class"], "park"])", false},
        {R"(["==", "class"])", false},
        {R"(["==", "a", 1, 2])", false},
        {R"(["in", "class", "park", "forest"])", true},
        {R"(["in", "park", ["get", "class"]])", false},
        {R"(["in", 1, "x"])", false},
        {R"(["in", "a"])", true},
        {R"(["!in", "a", 1])", true},
        {R"(["has", "a"])", false},
        {R"(["has", "$id"])", true},
        {R"(["has", "$type"])", true},
        {R"(["has"])", true},
        {R"(["!has", "a"])", true},
        {R"(["none", ["==", "a", 1]])", true},
        {R"(["any", ["==", "a", 1], true])", true},
        {R"(["any", ["get", "a"], true])", false},
        {R"(["all"])", false},
        {R"(["!", ["has", "a"]])", false},
        {R"(["frobnicate", 1])", false},
        {R"([1])", true},
        {R"([])", true},
        {R"("x")", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(legacy(c.json), c.legacy) << c.json;
}

TEST(FilterConversion, LegacyForms) {
    struct Case {
        const char* json;
        const char* expression;
    };
    // Negative operators become "!" around the positive builtin, and "none" becomes "!" around
    // "any": ["none", A, B] turns into ["!",["any",A,B]]. "$id" and "$type" select builtins of
    // their own instead of being passed as property names. With no members, "none" is true and
    // "any" is false. Numbers are held as doubles, so an operand 3 is written as 3.0. An unknown
    // operator inside a legacy filter turns into the constant true, whereas at the top level it is
    // an error.
    const Case cases[] = {
        {R"(["==", "class", "park"])", R"(["filter-==","class","park"])"},
        {R"(["<", "n", 3])", R"(["filter-<","n",3.0])"},
        {R"([">=", "$id", 3])", R"(["filter-id->=",3.0])"},
        {R"(["==", "$type", "Point"])", R"(["filter-type-==","Point"])"},
        {R"(["!=", "$type", "Point"])", R"(["!",["filter-type-==","Point"]])"},
        {R"(["!=", "a", true])", R"(["!",["filter-==","a",true]])"},
        {R"(["in", "class", "park", "forest"])", R"(["filter-in","class","park","forest"])"},
        {R"(["in", "$id", 1, 2])", R"(["filter-id-in",1.0,2.0])"},
        {R"(["!in", "$type", "Point"])", R"(["!",["filter-type-in","Point"]])"},
        {R"(["has", "$id"])", R"(["filter-has-id"])"},
        {R"(["has", "$type"])", "true"},
        {R"(["!has", "a"])", R"(["!",["filter-has","a"]])"},
        {R"(["none"])", "true"},
        {R"(["any"])", "false"},
        {R"(["all", ["any"], ["has", "$id"]])", R"(["all",false,["filter-has-id"]])"},
        {R"(["none", ["==", "a", 1], ["has", "$id"]])", R"(["!",["any",["filter-==","a",1.0],["filter-has-id"]]])"},
        {R"(["none", ["unknown-op", 1], ["==", "a", 1]])", R"(["!",["any",true,["filter-==","a",1.0]]])"},
        {"null", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertedExpression(c.json), c.expression) << c.json;
    // An undefined filter keeps no JSON.
    EXPECT_FALSE(filterOf("null").legacyJson);
    // The whole input comes back, nested members included.
    const char* nested = R"(["all",["in","n",1,2.5,-3],["!has","x"],["any"]])";
    // The numbers come back as 1 and -3, not as 1.0 and -3.0, because the text is made from the
    // kept JSON and not from the converted expression.
    EXPECT_EQ(stringify(filterOf(nested).serialize()), nested);
}

TEST(FilterConversion, Errors) {
    struct Case {
        const char* json;
        const char* message;
    };
    // The messages depend on which syntax was chosen first. In the first row the comparison makes
    // the whole "any" legacy, and the legacy converter then refuses the bare true. ["==", "a"] has
    // too few operands to be legacy, so it gets the expression parser's complaint about the
    // argument count. ["+", 1, 2] parses well but yields a number where a filter needs a boolean.
    const Case cases[] = {
        {R"(["any", ["==", "a", 1], true])", "filter value must be a non empty array"},
        {R"(["all", []])", "filter value must be a non empty array"},
        {R"([1, 2])", "filter operator must be a string"},
        {R"(["in", 1])", "filter property must be a string"},
        {R"(["!has", 5])", "filter property must be a string"},
        {R"(["==", "a"])", "Expected two or three arguments."},
        {R"(["frobnicate", 1])",
         "[0]: Unknown expression \"frobnicate\". If you wanted a literal array, use [\"literal\", [...]]."},
        {R"(["+", 1, 2])", "Expected boolean but found number instead."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conversionMessage<Filter>(c.json), c.message) << c.json;
    EXPECT_EQ(conversionMessage<Filter>(R"(["==", "a", {"b": 1}])"),
              "Bare objects invalid. Use [\"literal\", {...}] instead.");
    // A name the function table lacks fails with the table's own message.
    EXPECT_NE(conversionMessage<Filter>(R"(["<", "$type", "Point"])"), "(converted)");
    // The wording is left open here; the check is that the message is neither of these two
    // strings.
    EXPECT_NE(conversionMessage<Filter>(R"(["<", "$type", "Point"])"), "");
}

TEST(FilterConversion, LegacyAndExpressionFiltersAgree) {
    // The expression side has to cope with features that lack "n". In the ">" pair the fallback of
    // -1e300 makes a missing number compare as very small, so the feature is rejected just as the
    // legacy form rejects it. In the last pair the "has" test comes first and already turns such a
    // feature down.
    const std::pair<const char*, const char*> pairs[] = {
        {R"(["==", "class", "park"])", R"(["==", ["get", "class"], "park"])"},
        {R"(["!=", "class", "park"])", R"(["!=", ["get", "class"], "park"])"},
        {R"([">", "n", 2])", R"([">", ["number", ["get", "n"], -1e300], 2])"},
        {R"(["in", "class", "park", "wood"])", R"(["match", ["get", "class"], ["park", "wood"], true, false])"},
        {R"(["!has", "n"])", R"(["!", ["has", "n"]])"},
        {R"(["==", "$type", "Point"])", R"(["==", ["geometry-type"], "Point"])"},
        {R"(["all", ["has", "n"], ["<=", "n", 3]])", R"(["all", ["has", "n"], ["<=", ["get", "n"], 3]])"},
    };
    // Three classes times four numbers, with two features for each pair, make 24 features. One of
    // the two has "n" and is built without naming a geometry type; the other lacks "n" and is a
    // LineString, so the "$type" pair has something to reject.
    std::vector<TestFeature> features;
    for (const char* cls : {"park", "wood", "road"}) {
        for (double n : {1.0, 2.0, 3.0, 4.0}) {
            features.emplace_back(PropertyMap{{"class", FeatureValue(std::string(cls))}, {"n", FeatureValue(n)}});
            features.emplace_back(PropertyMap{{"class", FeatureValue(std::string(cls))}}, NullValue(),
                                  FeatureGeometryType::LineString);
        }
    }
    for (const auto& [legacyJson, expressionJson] : pairs) {
        const Filter a = filterOf(legacyJson);
        const Filter b = filterOf(expressionJson);
        // Confirms that the two filters really came by different routes; otherwise the comparison
        // below would set one form against itself.
        ASSERT_TRUE(a.legacyJson) << legacyJson;
        ASSERT_FALSE(b.legacyJson) << expressionJson;
        int passed = 0;
        for (const auto& feature : features) {
            EXPECT_EQ(passes(a, feature), passes(b, feature)) << legacyJson << " / " << expressionJson;
            passed += passes(a, feature);
        }
        // Agreement alone would also hold for two filters that reject everything or pass
        // everything. Both bounds ensure that the pair separates the features.
        EXPECT_GT(passed, 0) << legacyJson;
        EXPECT_LT(passed, int(features.size())) << legacyJson;
    }
}

TEST(FilterConversion, DeepNestingStopsWithAnError) {
    // Host values are not limited by the JSON reader: the converter stops itself.
    FeatureValue value =
        FeatureValueArray{FeatureValue(std::string("==")), FeatureValue(std::string("a")), FeatureValue(1.0)};
    // Turns inner into [op, inner]. The old value is moved into the new array, so no step copies
    // the nest built so far, and the reserve keeps the array from growing between the two
    // insertions.
    const auto wrap = [](FeatureValue& inner, const char* op) {
        FeatureValueArray wrapper;
        wrapper.reserve(2);
        wrapper.emplace_back(std::string(op));
        wrapper.emplace_back(std::move(inner));
        inner = FeatureValue(std::move(wrapper));
    };
    for (int i = 0; i < 100000; ++i)
        wrap(value, "any");
    ConversionError error;
    const auto filter = conversion::convertStyleValue<Filter>(test::makeValueConvertible(value), error);
    EXPECT_FALSE(filter);
    EXPECT_EQ(error.message, "filter nesting is too deep");
    // Unwind the test value without deep recursion.
    while (auto* array = value.getIf<FeatureValueArray>()) {
        // Guards the access to element 1.
        if (array->size() < 2)
            break;
        FeatureValue inner = std::move((*array)[1]);
        value = std::move(inner);
    }
    // Just within the limit a nested legacy filter still converts.
    FeatureValue shallow = FeatureValueArray{FeatureValue(std::string("has")), FeatureValue(std::string("a"))};
    // Counting starts at 1 because the innermost ["has","a"] is a level itself. With the wrappers
    // the depth comes to exactly maxConversionDepth.
    for (std::uint32_t i = 1; i < conversion::maxConversionDepth; ++i)
        wrap(shallow, "all");
    // The object still holds the message of the failed conversion above.
    error = {};
    const auto converted = conversion::convertStyleValue<Filter>(test::makeValueConvertible(shallow), error);
    ASSERT_TRUE(converted) << error.message;
    EXPECT_TRUE(passes(*converted, TestFeature({{"a", FeatureValue(1.0)}})));
    // A rejection shows that the innermost test is still evaluated through all the wrappers, and
    // that the filter did not collapse into a constant.
    EXPECT_FALSE(passes(*converted, TestFeature()));
    // The same depth from a JSON document.
    std::string json;
    // As many openings as there are closing brackets below, maxConversionDepth - 1 of each, around
    // the complete inner filter.
    for (std::uint32_t i = 1; i < conversion::maxConversionDepth; ++i)
        json += "[\"all\",";
    json += "[\"has\",\"a\"]" + std::string(conversion::maxConversionDepth - 1, ']');
    EXPECT_TRUE(passes(filterOf(json), TestFeature({{"a", FeatureValue(1.0)}})));
}

TEST(Filter, AFilterOverConstantsAnswersAsItsExpressionDoes) {
    // Legacy filters convert into builtins that test the feature themselves;
    // the same builtin under a double negation is read through the nodes.
    const char* const filters[] = {
        R"(["==", "$type", "Polygon"])",
        R"(["in", "$type", "Point", "LineString"])",
        R"(["==", "p", 3])",
        R"(["in", "p", "a", 2.5, true])",
        R"(["<", "p", 3])",
        R"([">=", "p", "a"])",
        R"(["has", "p"])",
        R"(["!has", "p"])",
    };
    std::vector<TestFeature> features;
    const std::vector<std::optional<FeatureValue>> values = {
        std::nullopt,
        FeatureValue(NullValue()),
        FeatureValue(true),
        FeatureValue(std::int64_t(3)),
        FeatureValue(2.5),
        FeatureValue(std::uint64_t(7)),
        FeatureValue(std::string("a")),
        FeatureValue(std::string("b")),
    };
    // Five geometry types times eight property values make 40 features. An empty optional leaves
    // "p" out altogether, which is a different case from "p" being present with a null value.
    for (int type : {0, 1, 2, 3, 9}) {
        for (const auto& value : values) {
            PropertyMap properties;
            if (value)
                properties.emplace("p", *value);
            features.emplace_back(std::move(properties), NullValue(), FeatureGeometryType(type));
        }
    }
    for (const char* json : filters) {
        const Filter direct = filterOf(json);
        ASSERT_TRUE(direct.expression) << json;
        // Two negations leave a boolean result as it was, but the outermost node is now "!" and
        // not the builtin. For ["==","p",3] the second filter is
        // ["!",["!",["filter-==","p",3.0]]], built from the converted expression so that both
        // sides hold the same builtin.
        const Filter throughNodes = filterOf("[\"!\", [\"!\", " + stringify((*direct.expression)->serialize()) + "]]");
        std::size_t passed = 0;
        for (const auto& feature : features) {
            EXPECT_EQ(passes(direct, feature), passes(throughNodes, feature)) << json;
            passed += passes(direct, feature);
        }
        EXPECT_GT(passed, 0u) << json;
        EXPECT_LT(passed, features.size()) << json;
        // Without a feature both fail, so both reject.
        EXPECT_EQ(direct(EvaluationContext(10.0f)), throughNodes(EvaluationContext(10.0f))) << json;
    }
}

TEST(Filter, ComparisonsAndMatchesAnswerAsTheirGeneralFormsDo) {
    // Comparisons of a property with a constant and matches over a text
    // property read the feature in place when they are the whole filter; the
    // same filters reading the property through a binding take the general way.
    const char* const filters[] = {
        R"(["==", $, "a"])",
        R"(["!=", $, "a"])",
        R"(["==", $, ""])",
        R"(["==", $, 3])",
        R"(["!=", $, 3])",
        R"(["==", $, 2.5])",
        R"(["==", $, 0])",
        R"(["==", $, true])",
        R"(["!=", $, false])",
        R"(["==", $, null])",
        R"(["!=", $, null])",
        R"(["match", $, ["a", "b"], true, false])",
        R"(["match", $, "a", false, true])",
        R"(["match", $, "b", ["has", "q"], ["==", $, 3]])",
        R"(["match", $, ["c", "d", "e", "f", "g", "h", "i", "j", "a"], true, false])",
    };
    std::vector<TestFeature> features;
    // The values include near misses for the constants above: the text "3" against the number 3,
    // negative zero against 0, signed and unsigned 3, an empty text against null and absence, and
    // an array and an object that merely contain "a".
    const std::vector<std::optional<FeatureValue>> values = {
        std::nullopt,
        FeatureValue(NullValue()),
        FeatureValue(true),
        FeatureValue(false),
        FeatureValue(std::int64_t(3)),
        FeatureValue(std::int64_t(0)),
        FeatureValue(std::uint64_t(3)),
        FeatureValue(-0.0),
        FeatureValue(2.5),
        FeatureValue(std::string()),
        FeatureValue(std::string("a")),
        FeatureValue(std::string("b")),
        FeatureValue(std::string("3")),
        FeatureValue(FeatureValueArray{FeatureValue(std::string("a"))}),
        FeatureValue(PropertyMap{{"a", FeatureValue(true)}}),
    };
    for (int type : {0, 1, 2, 3, 9}) {
        for (const auto& value : values) {
            PropertyMap properties;
            if (value)
                properties.emplace("p", *value);
            // Odd types, here 1, 3 and 9, also get "q". That gives both outcomes to the match that
            // answers "b" with ["has", "q"].
            if (type % 2)
                properties.emplace("q", FeatureValue(1.0));
            features.emplace_back(std::move(properties), NullValue(), FeatureGeometryType(type));
        }
    }
    // Puts the input in place of each "$". The search resumes behind the inserted text, so text
    // just put in is not scanned again. The pattern with a nested ["==", $, 3] has two places to
    // fill. The text is taken by value, so one pattern can serve both variants.
    const auto make = [](std::string json, const std::string& input) {
        for (std::size_t at = json.find('$'); at != std::string::npos; at = json.find('$', at + input.size()))
            json.replace(at, 1, input);
        return json;
    };
    for (const char* pattern : filters) {
        const std::string json = make(pattern, R"(["get", "p"])");
        const Filter direct = filterOf(json);
        // The binding yields the same value as the direct read, but the comparison now sees a
        // variable where it would otherwise see ["get", "p"].
        const Filter general = filterOf(make(pattern, R"(["let", "v", ["get", "p"], ["var", "v"]])"));
        ASSERT_TRUE(direct.expression && general.expression) << json;
        std::size_t passed = 0;
        for (const auto& feature : features) {
            // The features lie side by side in the vector, so the pointer difference in the
            // message is the index of the failing one: index / 15 gives the position in the list
            // of types, index % 15 that in the list of values.
            EXPECT_EQ(passes(direct, feature), passes(general, feature))
                << json << ", feature " << &feature - &features[0];
            passed += passes(direct, feature);
        }
        EXPECT_GT(passed, 0u) << json;
        EXPECT_LT(passed, features.size()) << json;
        // With no feature to read, the two routes must still give the same answer.
        EXPECT_EQ(direct(EvaluationContext(10.0f)), general(EvaluationContext(10.0f))) << json;
    }
}
