/*
 * Checks how text with {name} placeholders is turned into style expressions. convertTokenString
 * splits the text into literal pieces and property lookups and joins them into one string
 * expression; the format and image variants wrap that same expression. Serialised JSON shows the
 * structure, and evaluation against a TestFeature shows the resulting values.
 */
#include <vdr/style/conversion/token.hpp>
#include <vdr/style/expression/expression.hpp>

#include <gtest/gtest.h>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::conversion::convertTokenString;
using vdr::style::conversion::convertTokenStringToFormat;
using vdr::style::conversion::convertTokenStringToImage;
using vdr::style::conversion::hasTokens;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

TEST(TokenString, Pieces) {
    struct Case {
        std::string text;
        bool tokens;
        const char* expression;
    };
    // A token runs from the last opening brace before a closing one: in "x{a{b}" the first brace
    // starts a literal piece "{a" and b is the property. An opening brace that is never closed
    // also starts its own piece, so "ab{c" has no tokens yet becomes a concat of "ab" and "{c".
    const Case cases[] = {
        {"plain", false, R"(["to-string","plain"])"},
        {"{n}", true, R"(["to-string",["get","n"]])"},
        {"a {n} b", true, R"(["concat","a ",["get","n"]," b"])"},
        {"{a}{b}", true, R"(["concat",["get","a"],["get","b"]])"},
        {"{}", true, R"(["to-string",["get",""]])"},
        {"ab{c", false, R"(["concat","ab","{c"])"},
        {"{c", false, R"(["to-string","{c"])"},
        {"{{n}", true, R"(["concat","{",["get","n"]])"},
        {"a}b", false, R"(["to-string","a}b"])"},
        {"{n}}", true, R"(["concat",["get","n"],"}"])"},
        {"{two words, too!}", true, R"(["to-string",["get","two words, too!"]])"},
        {"x{a{b}", true, R"(["concat","x","{a",["get","b"]])"},
        {"", false, R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasTokens(c.text), c.tokens) << c.text;
        const auto expression = convertTokenString(c.text);
        ASSERT_TRUE(expression) << c.text;
        // A lone piece is wrapped in to-string because a bare get could yield any type; concat
        // already yields a string.
        EXPECT_EQ(expression->getType(), type::String) << c.text;
        EXPECT_EQ(stringify(expression->serialize()), c.expression) << c.text;
    }
}

TEST(TokenString, Evaluates) {
    const TestFeature feature({{"name", FeatureValue(std::string("Oslo"))}, {"pop", FeatureValue(std::uint64_t(7))}});
    const auto expression = convertTokenString("{name} ({pop}) {missing}!");
    const auto outcome = expression->evaluate(EvaluationContext(&feature));
    ASSERT_TRUE(outcome);
    // The number 7 is written as text, and the absent property adds nothing, which leaves the
    // space in front of the exclamation mark.
    EXPECT_EQ(outcome->getString(), "Oslo (7) !");
    EXPECT_TRUE(expression->has(ExpressionDependency::Feature));
    EXPECT_FALSE(convertTokenString("no tokens")->has(ExpressionDependency::Feature));
}

TEST(TokenString, FormatAndImage) {
    const auto format = convertTokenStringToFormat("{name} St");
    EXPECT_EQ(format->getType(), type::Formatted);
    EXPECT_EQ(stringify(format->serialize()), R"(["format",["concat",["get","name"]," St"],{}])");
    const auto plain = convertTokenStringToFormat("plain");
    EXPECT_EQ(stringify(plain->serialize()), R"(["format",["to-string","plain"],{}])");

    const auto image = convertTokenStringToImage("{kind}-15");
    EXPECT_EQ(image->getType(), type::ResolvedImage);
    EXPECT_EQ(stringify(image->serialize()), R"(["image",["concat",["get","kind"],"-15"]])");

    const TestFeature feature(
        {{"name", FeatureValue(std::string("Main"))}, {"kind", FeatureValue(std::string("bus"))}});
    const auto formatted = format->evaluate(EvaluationContext(&feature));
    ASSERT_TRUE(formatted);
    // The type is tested first because the get below requires that alternative.
    ASSERT_TRUE(formatted->is<Formatted>());
    EXPECT_EQ(formatted->get<Formatted>().toString(), "Main St");
    const auto resolved = image->evaluate(EvaluationContext(&feature));
    ASSERT_TRUE(resolved);
    ASSERT_TRUE(resolved->is<ResolvedImage>());
    EXPECT_EQ(resolved->get<ResolvedImage>().id(), "bus-15");
}
