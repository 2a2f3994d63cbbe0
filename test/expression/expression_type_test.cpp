/*
 * Checks the text, equality and copying of expression types. Array types get the most attention
 * because they hold an item type and an optional length, and copies must not share that storage.
 */
#include <vdr/style/expression/expression_type.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace vdr::style;

// A length is printed whenever it is given, even zero. The item type is left out only for value
// items without a length: that prints "array", while length 0 prints "array<value, 0>".
TEST(ExpressionType, PrintsEveryAlternative) {
    const std::pair<ExpressionType, const char*> cases[] = {
        {type::Null, "null"},
        {type::Number, "number"},
        {type::Boolean, "boolean"},
        {type::String, "string"},
        {type::Color, "color"},
        {type::Padding, "padding"},
        {type::VariableAnchorOffsetCollection, "variableAnchorOffsetCollection"},
        {type::Object, "object"},
        {type::Value, "value"},
        {type::Collator, "collator"},
        {type::Formatted, "formatted"},
        {type::Error, "error"},
        {type::ResolvedImage, "resolvedImage"},
        {type::Array(type::Number, 3), "array<number, 3>"},
        {type::Array(type::Number), "array<number>"},
        {type::Array(type::Value), "array"},
        {type::Array(type::Value, 0), "array<value, 0>"},
        {type::Array(type::Array(type::Number), 2), "array<array<number>, 2>"},
        {type::Array(type::Number, 4294967295u), "array<number, 4294967295>"},
    };
    for (const auto& [t, text] : cases)
        EXPECT_EQ(toString(t), text);
}

TEST(ExpressionType, Equality) {
    // The length is part of the type: having none differs from having one, and two lengths differ
    // from each other.
    EXPECT_NE(type::Array(type::Number, 2), type::Array(type::Number));
    EXPECT_NE(type::Array(type::Number, 2), type::Array(type::Number, 3));
    EXPECT_EQ(type::Array(type::String), type::Array(type::String));
    EXPECT_NE(type::Array(type::String), type::Array(type::Number));
    EXPECT_EQ(type::Error, type::Error);
    EXPECT_NE(type::Error, type::Value);
    EXPECT_NE(type::Array(type::Value), type::Value);
    // The bare array kind stands for array<value>.
    EXPECT_EQ(ExpressionType(ExpressionType::Kind::Array), type::Array(type::Value));
}

TEST(ExpressionType, CopiesAreDeep) {
    // The source lives on the heap so that it can be destroyed before the copies are read. A copy
    // sharing its nested item type would then read freed memory.
    auto source = std::make_unique<ExpressionType>(type::Array(type::Array(type::String, 2)));
    ExpressionType copy(*source);
    ExpressionType assigned = type::Number;
    // Assignment starts from a type that is no array, so it has to change the alternative and not
    // just overwrite an array.
    assigned = *source;
    source.reset();
    EXPECT_EQ(toString(copy), "array<array<string, 2>>");
    EXPECT_EQ(toString(assigned), "array<array<string, 2>>");

    // Assigning a type its own item type must not read freed storage.
    ExpressionType nested = type::Array(type::Array(type::Boolean, 1));
    nested = nested.array().itemType;
    EXPECT_EQ(toString(nested), "array<boolean, 1>");

    // copy is not read again after this, as its content has gone to moved.
    ExpressionType moved = std::move(copy);
    EXPECT_EQ(toString(moved), "array<array<string, 2>>");
}
