/*
 * Checks ConvertibleValue, the view through which conversions see their input, here laid over
 * parsed JSON, and the parsing that comes before it. The view tests pass a text and a lambda to
 * withJson, which parses the text and runs the lambda on the root. The parser tests go through
 * conversionMessage with RootValue, whose converter accepts any value, so an error there stems
 * from the parsing. The last test covers parseGeoJSON, which reports through the same error type.
 */
#include <vdr/util/conversion.hpp>
#include <vdr/style/conversion/geojson.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/style/conversion/json_document.hpp>

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style::conversion;

namespace {

// Runs the check on a view of the JSON text's root; the text must parse.
template <typename Check>
void withJson(const std::string& json, Check check) {
    ConversionError error;
    const bool parsed = withJsonDocument(json, error, [&](const ConvertibleValue& value) { check(value); });
    // Without this, a text that fails to parse could leave the checks unrun and the test passing.
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(parsed) << json << ": " << error.message;
}

// Reads the root as its generic value, for the test below.
struct RootValue {};

}  // namespace

namespace vdr::style::conversion {
// A specialization has to stand in the namespace of the primary template and ahead of the first
// use that would instantiate it, hence its place before the tests.
template <>
struct Converter<RootValue> {
    std::optional<RootValue> operator()(const ConvertibleValue&, ConversionError&) const { return RootValue{}; }
};
}  // namespace vdr::style::conversion

// An accessor for another kind comes back empty instead of converting: the string "3" is not read
// as a number, nor the number 3 as a string.
TEST(ConvertibleValue, ScalarsOverJson) {
    withJson("null", [](const ConvertibleValue& v) {
        EXPECT_TRUE(v.isUndefined());
        EXPECT_FALSE(v.toBool());
        // Read as a generic value, null comes out as false, though toBool() has no answer for it.
        EXPECT_EQ(v.toValue(), FeatureValue(false));
        EXPECT_FALSE(v.toNumber());
        EXPECT_FALSE(v.toString());
    });
    withJson("3", [](const ConvertibleValue& v) {
        EXPECT_FALSE(v.isUndefined());
        EXPECT_EQ(v.toNumber(), 3.0f);
        EXPECT_FALSE(v.toString());
        EXPECT_FALSE(v.toBool());
        EXPECT_TRUE(v.toValue()->is<std::uint64_t>());
        EXPECT_EQ(v.toValue(), FeatureValue(std::uint64_t(3)));
    });
    withJson("3.5", [](const ConvertibleValue& v) {
        EXPECT_EQ(v.toNumber(), 3.5f);
        EXPECT_EQ(v.toDouble(), 3.5);
        EXPECT_FALSE(v.toString());
        EXPECT_EQ(v.toValue(), FeatureValue(3.5));
    });
    withJson("\"3\"", [](const ConvertibleValue& v) {
        EXPECT_EQ(v.toString(), "3");
        EXPECT_FALSE(v.toNumber());
        EXPECT_EQ(v.toValue(), FeatureValue(std::string("3")));
    });
    withJson("true", [](const ConvertibleValue& v) {
        EXPECT_EQ(v.toBool(), true);
        EXPECT_FALSE(v.toNumber());
        EXPECT_EQ(v.toValue(), FeatureValue(true));
    });
    withJson("0.1", [](const ConvertibleValue& v) {
        EXPECT_EQ(v.toNumber(), 0.1f);
        EXPECT_EQ(v.toDouble(), 0.1);
    });
    // Beyond the float range: infinities, the double kept as it is.
    withJson("[1e39, -1e39, 3.4028234e38]", [](const ConvertibleValue& v) {
        EXPECT_EQ(v.arrayMember(0).toNumber(), std::numeric_limits<float>::infinity());
        EXPECT_EQ(v.arrayMember(0).toDouble(), 1e39);
        EXPECT_EQ(v.arrayMember(1).toNumber(), -std::numeric_limits<float>::infinity());
        // This literal lies just below the largest float, about 3.40282347e38, and rounds up to it
        // instead of overflowing.
        EXPECT_EQ(v.arrayMember(2).toNumber(), std::numeric_limits<float>::max());
    });
    // The explicit length keeps the embedded null; built from the pointer alone, the expected
    // string would end after "a".
    withJson("\"a\\u0000b\"", [](const ConvertibleValue& v) { EXPECT_EQ(v.toString(), std::string("a\0b", 3)); });
}

TEST(ConvertibleValue, NumbersKeepTheirKind) {
    struct Case {
        const char* json;
        FeatureValue expected;
    };
    // Non-negative integers are held as uint64 and negative ones as int64, while a fraction or
    // exponent makes a double even for whole numbers such as 5.0. The integer limits themselves
    // still fit; 18446744073709551616 is 2^64, one past the largest unsigned value, and falls back
    // to a double.
    const Case cases[] = {
        {"5", FeatureValue(std::uint64_t(5))},
        {"-5", FeatureValue(std::int64_t(-5))},
        {"5.0", FeatureValue(5.0)},
        {"1e3", FeatureValue(1000.0)},
        {"18446744073709551615", FeatureValue(std::uint64_t(18446744073709551615u))},
        {"-9223372036854775808", FeatureValue(std::int64_t(INT64_MIN))},
        {"18446744073709551616", FeatureValue(18446744073709551616.0)},
    };
    for (const auto& c : cases) {
        withJson(c.json, [&](const ConvertibleValue& v) {
            const auto value = v.toValue();
            // ASSERT returns from the lambda before an empty result is dereferenced; the loop goes
            // on with the next case.
            ASSERT_TRUE(value) << c.json;
            EXPECT_EQ(value->which(), c.expected.which()) << c.json;
            EXPECT_EQ(*value, c.expected) << c.json;
        });
    }
    withJson("[1, {}]", [](const ConvertibleValue& v) {
        EXPECT_FALSE(v.toValue());
        EXPECT_FALSE(v.arrayMember(1).toValue());
    });
}

TEST(ConvertibleValue, ObjectsAndArrays) {
    withJson(R"({"a": 1, "b": [true, "x"], "a": 2})", [](const ConvertibleValue& v) {
        EXPECT_TRUE(v.isObject());
        EXPECT_FALSE(v.isArray());
        // With "a" given twice, objectMember() finds the first one, 1, while eachMember() visits
        // both in document order. Lookup wants the exact name: neither another case nor a longer
        // name matches.
        EXPECT_EQ(v.objectMember("a")->toNumber(), 1.0f);
        EXPECT_FALSE(v.objectMember("A"));
        EXPECT_FALSE(v.objectMember("ab"));
        const auto b = v.objectMember("b");
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isArray());
        EXPECT_EQ(b->arrayLength(), 2u);
        EXPECT_EQ(b->arrayMember(0).toBool(), true);
        EXPECT_EQ(b->arrayMember(1).toString(), "x");
        std::vector<std::string> visited;
        const auto error = v.eachMember([&](const std::string& name, const ConvertibleValue& member) {
            // toValue() is empty for an array, so arrays must be told apart before its result is
            // dereferenced.
            visited.push_back(name + "=" +
                              (member.isArray() ? "array" : vdr::style::test::stringify(*member.toValue())));
            return std::optional<ConversionError>();
        });
        EXPECT_FALSE(error);
        EXPECT_EQ(visited, (std::vector<std::string>{"a=1", "b=array", "a=2"}));
    });
    withJson(R"({"x": 1, "y": 2, "z": 3})", [](const ConvertibleValue& v) {
        std::vector<std::string> visited;
        const auto error = v.eachMember([&](const std::string& name, const ConvertibleValue&) {
            visited.push_back(name);
            // Returning an error ends the walk and becomes the result of eachMember(), so z is
            // never visited; an empty optional means carry on.
            return name == "y" ? std::optional<ConversionError>(ConversionError{"bad y"}) : std::nullopt;
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "bad y");
        EXPECT_EQ(visited, (std::vector<std::string>{"x", "y"}));
    });
    withJson("{}", [](const ConvertibleValue& v) {
        int calls = 0;
        EXPECT_FALSE(v.eachMember([&](const std::string&, const ConvertibleValue&) {
            ++calls;
            return std::optional<ConversionError>();
        }));
        EXPECT_EQ(calls, 0);
    });
    withJson("[]", [](const ConvertibleValue& v) {
        EXPECT_TRUE(v.isArray());
        EXPECT_EQ(v.arrayLength(), 0u);
    });
    // Object operations on other kinds answer as for an absent member.
    withJson("[1]", [](const ConvertibleValue& v) {
        EXPECT_FALSE(v.objectMember("0"));
        EXPECT_FALSE(v.eachMember([](const std::string&, const ConvertibleValue&) {
            ADD_FAILURE();
            return std::optional<ConversionError>();
        }));
    });
    withJson("\"text\"", [](const ConvertibleValue& v) { EXPECT_EQ(v.arrayLength(), 0u); });
}

TEST(ConvertibleValue, MovingKeepsTheView) {
    withJson("[7]", [](const ConvertibleValue& v) {
        // Covers both ways of moving: construction from a named view, and assignment over a view
        // that already holds an element.
        ConvertibleValue element = v.arrayMember(0);
        ConvertibleValue moved(std::move(element));
        EXPECT_EQ(moved.toNumber(), 7.0f);
        ConvertibleValue other = v.arrayMember(0);
        other = v.arrayMember(0);
        EXPECT_EQ(other.toNumber(), 7.0f);
    });
}

TEST(ConvertJSON, StrictParsingWithExactMessages) {
    struct Case {
        std::string json;
        const char* message;
    };
    // Offsets count from zero: in "[1, 2,]" the closing bracket after the trailing comma is
    // character 6, and that is where the error is placed. Trailing commas, comments and NaN are
    // all refused, and blank text is reported at its end, so three spaces give offset 3.
    const Case cases[] = {
        {"", "The document is empty. at offset 0"},
        {"   ", "The document is empty. at offset 3"},
        {"1 2", "The document root must not be followed by other values. at offset 2"},
        {"[1, 2,]", "Invalid value. at offset 6"},
        {"{\"a\": 1,}", "Missing a name for object member. at offset 8"},
        {"// note\n1", "Invalid value. at offset 0"},
        {"[1] /* note */", "The document root must not be followed by other values. at offset 4"},
        {"{\"a\" 1}", "Missing a colon after a name of object member. at offset 5"},
        {"\"abc", "Missing a closing quotation mark in string. at offset 4"},
        {"[1", "Missing a comma or ']' after an array element. at offset 2"},
        {"\f1", "Invalid value. at offset 0"},
        {"NaN", "Invalid value. at offset 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(c.json), c.message) << c.json;
    // Only space, tab, line feed and carriage return count as white space.
    EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(" \t\r\n[1]\n"), "(converted)");
}

TEST(ConvertJSON, DeepNestingIsRefusedWithoutRecursion) {
    // Within the limit everything converts.
    const std::string fine = std::string(maxConversionDepth, '[') + std::string(maxConversionDepth, ']');
    EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(fine), "(converted)");
    // One level more stops the parse at the opening bracket past the limit.
    const std::string deep = std::string(maxConversionDepth + 1, '[') + std::string(maxConversionDepth + 1, ']');
    // 256 brackets fill offsets 0 to 255, so the 257th, at offset 256, is the one refused.
    EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(deep),
              "JSON nests deeper than 256 levels at offset " + std::to_string(maxConversionDepth));
    // A megabyte of nesting neither overflows the parse nor the cleanup.
    const std::string huge = std::string(1 << 20, '[') + std::string(1 << 20, ']');
    EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(huge),
              "JSON nests deeper than 256 levels at offset " + std::to_string(maxConversionDepth));
    // These objects are never closed, yet the nesting error comes first because the limit is
    // reached long before the text ends. The check looks for the message without its offset.
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_NE(
        vdr::style::test::conversionMessage<RootValue>(objects).find("JSON nests deeper than 256 levels at offset "),
        std::string::npos);
    // Errors inside a partly built deep document still read as the reader says.
    const std::string broken = std::string(10, '[') + "1,]";
    // Ten brackets take offsets 0 to 9, the 1 and the comma 10 and 11, so the stray bracket stands
    // at 12.
    EXPECT_EQ(vdr::style::test::conversionMessage<RootValue>(broken), "Invalid value. at offset 12");
}

TEST(ConvertJSON, GeoJSON) {
    ConversionError error;
    // A valid document of the wrong kind and a broken one fail differently: the first for not
    // being an object, the second with the parser's own message and offset.
    EXPECT_FALSE(parseGeoJSON("[]", error));
    EXPECT_EQ(error.message, "GeoJSON must be an object");
    // Cleared so that a message left by one call cannot pass for that of the next.
    error = {};
    EXPECT_FALSE(parseGeoJSON("{", error));
    EXPECT_EQ(error.message, "Missing a name for object member. at offset 1");
    error = {};
    const auto point = parseGeoJSON(R"({"type": "Point", "coordinates": [1, 2]})", error);
    ASSERT_TRUE(point) << error.message;
    EXPECT_TRUE(error.message.empty());
}
