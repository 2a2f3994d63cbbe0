/*
 * Checks the value type that expressions compute with: its text, its expression type, equality,
 * copying, and conversion to and from the generic feature value. Several tests hold two paths
 * against each other, such as a number alone and the same number inside an array, because they
 * must print alike. The array helper lets the tables write nested arrays as braces.
 */
#include <vdr/style/expression/expression_value.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <cmath>
#include <limits>

using namespace vdr;
using namespace vdr::style;

namespace {
// Takes the items by value and moves them in, so nested calls build nested arrays without further
// copies here.
ExpressionValue array(ExpressionValueArray values) {
    return ExpressionValue(std::move(values));
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// At the top level a string has no quotes, and null and a collator give an empty text; inside an
// array the same string is quoted and null is written out. Whole numbers lose their fraction only
// within 32 bits: 3.0 gives "3", but 3000000000.0 keeps its ".0".
TEST(ExpressionValue, TextForm) {
    ExpressionValueObject object{{"a", ExpressionValue(1)}};
    const std::pair<ExpressionValue, std::string> cases[] = {
        {NullValue(), ""},
        {true, "true"},
        {3.0, "3"},
        {2.5, "2.5"},
        {-0.0, "0"},
        {-7.0, "-7"},
        {3000000000.0, "3000000000.0"},
        {1e21, "1e21"},
        {1e-7, "1e-7"},
        {0.5, "0.5"},
        {"text", "text"},
        {Padding(1, 2, 3, 4), "[1.0,2.0,3.0,4.0]"},
        {array({1, "a", NullValue()}), "[1,\"a\",null]"},
        {ResolvedImage("x"), "x"},
        {Collator(true, false), ""},
        {Color{1, 0, 0, 1}, "rgba(255,0,0,1)"},
        {object, "{\"a\":1}"},
        {VariableAnchorOffsetCollection({{SymbolAnchorType::Top, {0, 1.5}}, {SymbolAnchorType::Left, {2, 0}}}),
         "[\"top\",[0.0,1.5],\"left\",[2.0,0.0]]"},
        {ExpressionValue(Formatted("ab")), "ab"},
        {"quote\"", "quote\""},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(toString(value), text) << text;
}

TEST(ExpressionValue, BareNumbersPrintAsTheJsonWriterPrintsThem) {
    // The text of a number alone must match its text inside an array, which the writer makes.
    for (const double n : {0.0, -0.0, 1.0, -1.0, 42.0, 2147483647.0, -2147483648.0, 2147483648.0, -2147483649.0, 1e15,
                           3.5, -0.25, 1e-7}) {
        // The brackets are cut off to leave the bare number, so "[42]" becomes "42". The list
        // holds both neighbours of each 32-bit limit, where the form changes.
        const std::string inArray = toString(array({n}));
        EXPECT_EQ(toString(ExpressionValue(n)), inArray.substr(1, inArray.size() - 2)) << n;
    }
}

TEST(ExpressionValue, NonFiniteNumbersInsideContainersWriteNull) {
    // A bare NaN has no text; inside a container it must not leave an empty slot.
    EXPECT_EQ(toString(ExpressionValue(kNaN)), "");
    EXPECT_EQ(toString(array({1, kNaN, 2})), "[1,null,2]");
    EXPECT_EQ(toString(array({kInf, -kInf})), "[null,null]");
    EXPECT_EQ(toString(ExpressionValue(ExpressionValueObject{{"x", ExpressionValue(kNaN)}})), "{\"x\":null}");
    EXPECT_EQ(toString(array({array({kNaN})})), "[[null]]");
    // Padding has its own storage but follows the same rule as an array.
    EXPECT_EQ(toString(ExpressionValue(Padding(kNaN, 1, 1, 1))), "[null,1.0,1.0,1.0]");
}

// The item type is kept only if all items have the same type. Arrays of lengths 1 and 2 are
// different types, so holding both gives value items, while two arrays of length 1 give
// array<number, 1>. An empty array has value items and length 0.
TEST(ExpressionValue, TypeOfValues) {
    ExpressionValueObject object{{"a", ExpressionValue(array({1}))}};
    const std::pair<ExpressionValue, std::string> cases[] = {
        {array({}), "array<value, 0>"},
        {array({true}), "array<boolean, 1>"},
        {array({1, 2}), "array<number, 2>"},
        {array({1, "a"}), "array<value, 2>"},
        {array({1, array({2})}), "array<value, 2>"},
        {array({array({1}), array({2, 3})}), "array<value, 2>"},
        {array({array({1}), array({2})}), "array<array<number, 1>, 2>"},
        {object, "object"},
        {NullValue(), "null"},
        {Color{}, "color"},
        {Collator(true, true), "collator"},
        {ResolvedImage("a"), "resolvedImage"},
        {Padding(), "padding"},
        {Formatted("a"), "formatted"},
        {VariableAnchorOffsetCollection(), "variableAnchorOffsetCollection"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(toString(valueTypeOf(value)), text) << text;
}

TEST(ExpressionValue, Equality) {
    EXPECT_EQ(array({1, 2}), array({1, 2}));
    EXPECT_NE(array({1, 2}), array({2, 1}));
    // The two objects are filled in opposite order to show that insertion order does not count,
    // whereas the order of array items does.
    ExpressionValueObject first;
    first.emplace("a", 1);
    first.emplace("b", "x");
    ExpressionValueObject second;
    second.emplace("b", "x");
    second.emplace("a", 1);
    EXPECT_EQ(ExpressionValue(first), ExpressionValue(second));
    second["a"] = 2;
    EXPECT_NE(ExpressionValue(first), ExpressionValue(second));
    // Numbers compare as IEEE doubles: NaN differs from itself and the two zeros are equal.
    EXPECT_NE(ExpressionValue(kNaN), ExpressionValue(kNaN));
    EXPECT_EQ(ExpressionValue(0.0), ExpressionValue(-0.0));
    // The same image name with another availability is another value.
    EXPECT_NE(ExpressionValue(ResolvedImage("a", true)), ExpressionValue(ResolvedImage("a", false)));
    EXPECT_NE(ExpressionValue(1), ExpressionValue(true));
    EXPECT_NE(ExpressionValue("1"), ExpressionValue(1));
    // The third argument of a Collator takes no part in equality, while the first one does.
    EXPECT_EQ(ExpressionValue(Collator(true, false, std::string("de"))), ExpressionValue(Collator(true, false)));
    EXPECT_NE(ExpressionValue(Collator(true, false)), ExpressionValue(Collator(false, false)));
}

TEST(ExpressionValue, CopiesOfContainersAreDeep) {
    ExpressionValue original = array({array({1}), "x"});
    ExpressionValue copy = original;
    // The constness is cast away to change the original in place; if the copy shared its array,
    // "changed" would show up in it.
    const_cast<ExpressionValueArray&>(original.getArray())[1] = "changed";
    EXPECT_EQ(toString(copy), "[[1],\"x\"]");
    auto copied = copy.copyArray();
    EXPECT_EQ(copied->size(), 2u);
    ExpressionValue moved = std::move(copy);
    EXPECT_EQ(toString(moved), "[[1],\"x\"]");
}

// Reading the wrong alternative directly throws, while expressionValueAs answers with an empty
// optional, so it suits a caller that does not know the type.
TEST(ExpressionValue, TypedAccessOfAnotherAlternativeThrows) {
    try {
        ExpressionValue(1).getString();
        FAIL();
    } catch (const ostrel::util::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "in get<T>()");
    }
    EXPECT_EQ(expressionValueAs<std::string>(ExpressionValue("a")), std::optional<std::string>("a"));
    EXPECT_EQ(expressionValueAs<std::string>(ExpressionValue(1)), std::nullopt);
}

TEST(ExpressionValue, ToGenericValue) {
    Formatted formatted;
    // A text section without any option still gets an empty options object after it, but an image
    // section is followed by none.
    formatted.sections.emplace_back("A", std::nullopt, std::nullopt, std::nullopt);
    formatted.sections.emplace_back(ResolvedImage("i"));
    EXPECT_EQ(test::stringify(expressionValueToValue(formatted)), "[\"format\",\"A\",{},[\"image\",\"i\"]]");

    Formatted styled;
    styled.sections.emplace_back("B", 1.5, FontStack{"Open Sans", "Arial"}, Color{1, 0, 0, 1});
    const FeatureValue value = expressionValueToValue(styled);
    // Item 0 is "format", item 1 the text "B" and item 2 its options.
    const auto& options = value.get<FeatureValueArray>()[2].get<PropertyMap>();
    EXPECT_EQ(options.at("font-scale"), FeatureValue(1.5));
    EXPECT_EQ(test::stringify(options.at("text-font")), "[\"literal\",[\"Open Sans\",\"Arial\"]]");
    // Colour channels are written from 0 to 255 although Color holds them from 0 to 1; alpha keeps
    // its range.
    EXPECT_EQ(test::stringify(options.at("text-color")), "[\"rgba\",255.0,0.0,0.0,1.0]");

    // An image by itself becomes an object that keeps its availability, while inside a formatted
    // text it was written as an "image" call with just the name.
    EXPECT_EQ(test::stringify(expressionValueToValue(ResolvedImage("x", true))), test::stringify(PropertyMap{
                                                                                     {"name", "x"},
                                                                                     {"available", true},
                                                                                 }));
    EXPECT_EQ(test::stringify(expressionValueToValue(Padding(1, 2, 3, 4))), "[1.0,2.0,3.0,4.0]");
    // A collator has no generic form and turns into null.
    EXPECT_EQ(expressionValueToValue(Collator(true, true)), FeatureValue());
    EXPECT_EQ(expressionValueToValue(array({1, "a"})), FeatureValue(FeatureValueArray{1.0, "a"}));
}

TEST(ExpressionValue, FromGenericValue) {
    // 2 to the power 63 is one more than a signed 64-bit integer can hold, so a conversion through
    // that type would lose it. As a double it is exact.
    const std::uint64_t big = std::uint64_t(1) << 63;
    EXPECT_EQ(toExpressionValue(FeatureValue(big)), ExpressionValue(9223372036854775808.0));
    EXPECT_EQ(toExpressionValue(FeatureValue(std::int64_t(-1))), ExpressionValue(-1.0));
    EXPECT_EQ(toExpressionValue(FeatureValue()), ExpressionValue());
    EXPECT_EQ(toExpressionValue(FeatureValue(PropertyMap{{"k", FeatureValueArray{true}}})),
              ExpressionValue(ExpressionValueObject{{"k", array({true})}}));
}

TEST(ExpressionValue, RgbaToColor) {
    auto color = rgbaToColor(255, 0, 0, 0.5);
    ASSERT_TRUE(color.is<Color>());
    // The channels are multiplied by alpha: 255 / 255 * 0.5 gives 0.5 for red.
    EXPECT_EQ(color.get<Color>(), (Color{0.5f, 0, 0, 0.5f}));
    // Both a channel and alpha are out of range here, and the channel message wins. The alpha
    // message needs r, g and b to be in range, as in 1, 2, 3, 1.5.
    EXPECT_EQ(rgbaToColor(-1, 0, 0, 2).get<std::string>(),
              "Invalid rgba value [-1, 0, 0, 2]: 'r', 'g', and 'b' must be between 0 and 255.");
    EXPECT_EQ(rgbaToColor(300, 0, 0, 1).get<std::string>(),
              "Invalid rgba value [300, 0, 0, 1]: 'r', 'g', and 'b' must be between 0 and 255.");
    EXPECT_EQ(rgbaToColor(1, 2, 3, 1.5).get<std::string>(),
              "Invalid rgba value [1, 2, 3, 1.5]: 'a' must be between 0 and 1.");
    // NaN gives a Color and not a message, even when it stands for alpha too.
    EXPECT_TRUE(rgbaToColor(kNaN, 0, 0, kNaN).is<Color>());
}
