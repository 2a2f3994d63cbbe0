/*
 * Checks constant expressions: the type found for a JSON value, the text it serialises to,
 * equality and evaluation. Most cases go through parseExpression and stringify, so the parser and
 * the serialiser are exercised together with the literal; a few build a LiteralExpression
 * directly, as for a colour.
 */
#include <vdr/style/expression/literal.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::parseExpression;
using vdr::style::test::stringify;

TEST(LiteralExpression, TypesAndSerialisation) {
    struct Case {
        const char* json;
        const char* type;
        const char* serialized;
    };
    // Numbers are written as doubles, so 7 becomes 7.0. Arrays and objects keep the "literal"
    // wrapper, since a bare array would be read as an operator call, while a wrapped string loses
    // it. Items of different types, or no items, give the item type value.
    const Case cases[] = {
        {"7", "number", "7.0"},
        {"-2.5", "number", "-2.5"},
        {"null", "null", "null"},
        {"true", "boolean", "true"},
        {"\"abc\"", "string", "\"abc\""},
        {"[\"literal\", \"abc\"]", "string", "\"abc\""},
        {"[\"literal\", [1, 2]]", "array<number, 2>", "[\"literal\",[1.0,2.0]]"},
        {"[\"literal\", {\"a\": 1}]", "object", "[\"literal\",{\"a\":1.0}]"},
        {"[\"literal\", [[], {\"b\": [true]}]]", "array<value, 2>", "[\"literal\",[[],{\"b\":[true]}]]"},
        {"[\"literal\", []]", "array<value, 0>", "[\"literal\",[]]"},
    };
    for (const auto& c : cases) {
        auto literal = parseExpression(c.json);
        ASSERT_TRUE(literal) << c.json;
        EXPECT_EQ(literal->kind, ExpressionKind::Literal);
        EXPECT_EQ(literal->dependencies, 0u);
        EXPECT_EQ(toString(literal->type), c.type) << c.json;
        const std::string serialized = stringify(literal->serialize());
        EXPECT_EQ(serialized, c.serialized) << c.json;

        // Serialised text parses back to an equal literal.
        auto again = parseExpression(serialized);
        ASSERT_TRUE(again) << serialized;
        EXPECT_TRUE(again->equals(*literal)) << serialized;
        EXPECT_EQ(toString(again->type), c.type);
    }
}

TEST(LiteralExpression, TypedEmptyArray) {
    auto strings = parseExpression("[\"literal\", []]", type::Array(type::String));
    ASSERT_TRUE(strings);
    EXPECT_EQ(toString(strings->type), "array<string>");
    auto none = parseExpression("[\"literal\", []]", type::Array(type::String, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(toString(none->type), "array<string, 0>");
    // An empty literal takes over the expected item type when the expected length is open or 0. A
    // length of 3 cannot be met, so the error names the literal's own type.
    EXPECT_EQ(test::parseErrors("[\"literal\", []]", type::Array(type::String, 3)),
              "Expected array<string, 3> but found array<value, 0> instead.");

    // Equal values are equal literals whatever their types.
    auto plain = parseExpression("[\"literal\", []]");
    EXPECT_TRUE(strings->equals(*plain));
    EXPECT_TRUE(plain->equals(*strings));
    EXPECT_NE(strings->type, plain->type);
}

TEST(LiteralExpression, ValuesAndEvaluation) {
    auto big = parseExpression("9007199254740993");
    // The input is 2^53 + 1, which a double cannot hold; it rounds to the even neighbour 2^53.
    EXPECT_EQ(big->evaluate({}).value(), ExpressionValue(9007199254740992.0));
    auto negative = parseExpression("-5");
    EXPECT_EQ(negative->evaluate({}).value(), ExpressionValue(-5.0));

    auto repeated = parseExpression("[\"literal\", {\"a\": 1, \"a\": 2}]");
    // When a key is repeated the first value stays.
    EXPECT_EQ(repeated->evaluate({}).value(), ExpressionValue(ExpressionValueObject{{"a", ExpressionValue(1)}}));

    LiteralExpression literal(ExpressionValue("x"));
    const auto outputs = literal.possibleOutputValues();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], std::optional<ExpressionValue>(ExpressionValue("x")));
    int visits = 0;
    literal.visitChildren([&](const Expression&) { ++visits; });
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(literal.operatorName(), "literal");
    EXPECT_FALSE(literal.equals(LiteralExpression(ExpressionValue("y"))));
}

TEST(LiteralExpression, ColourConstantsSerialiseBare) {
    LiteralExpression colour(ExpressionValue(Color{1, 0, 0, 1}));
    // A colour is written as an "rgba" call without the "literal" wrapper, with red 1 scaled to
    // 255 and alpha left at 1.
    EXPECT_EQ(stringify(colour.serialize()), "[\"rgba\",255.0,0.0,0.0,1.0]");
}
