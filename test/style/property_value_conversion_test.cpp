/*
 * Converts JSON text into StyleValue objects of many types and checks whether the outcome is
 * undefined, a constant, an expression or an error message. Two flags steer the conversion: one
 * allows expressions that read feature data, the other turns {name} tokens in a string into
 * expressions. The helper converted is for input that must succeed, while conversionMessage gives
 * the text to compare for input that must fail. Much of the checking is about the line between
 * expressions that fold to a constant and those that must wait for a zoom, a feature or an image.
 */
#include <vdr/style/conversion/property_value.hpp>
#include <vdr/style/expression/formatted.hpp>
#include <vdr/style/expression/resolved_image.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/rotation.hpp>
#include <vdr/util/style_types.hpp>

#include <gtest/gtest.h>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

namespace {

// Converts text that must be accepted; by default data is allowed and tokens are off. On a refusal
// the test is marked as failed with the message, and an undefined value is returned in place of
// the missing result.
template <typename T>
StyleValue<T> converted(const std::string& json, bool allowData = true, bool tokens = false) {
    std::string error;
    auto result = fromJson<StyleValue<T>>(json, error, allowData, tokens);
    EXPECT_TRUE(result) << json << ": " << error;
    return result.value_or(StyleValue<T>());
}

// Writes the expression back as text, so a test can compare the tree that was built and not just
// its results. Other kinds give a fixed text that cannot be mistaken for a tree.
template <typename T>
std::string serialized(const StyleValue<T>& value) {
    return value.isExpression() ? stringify(value.asExpression().getExpression().serialize()) : "(not an expression)";
}

}  // namespace

TEST(PropertyValueConversion, NullIsUndefinedWhateverTheFlags) {
    // Runs the four flag pairs for a number, a colour, formatted text, an enumeration and a list.
    for (bool allowData : {false, true}) {
        for (bool tokens : {false, true}) {
            EXPECT_TRUE(converted<float>("null", allowData, tokens).isUndefined());
            EXPECT_TRUE(converted<Color>("null", allowData, tokens).isUndefined());
            EXPECT_TRUE(converted<Formatted>("null", allowData, tokens).isUndefined());
            EXPECT_TRUE(converted<LineCapType>("null", allowData, tokens).isUndefined());
            EXPECT_TRUE(converted<std::vector<std::string>>("null", allowData, tokens).isUndefined());
        }
    }
}

TEST(PropertyValueConversion, ConstantsAndFoldedExpressions) {
    // None of the three reads feature data, so they pass with data expressions off. The sum 2 + 3
    // is worked out during the conversion and leaves the constant 5.
    for (const char* json : {"5", R"(["literal", 5])", R"(["+", 2, 3])"}) {
        const auto value = converted<float>(json, false);
        ASSERT_TRUE(value.isConstant()) << json;
        EXPECT_EQ(value.asConstant(), 5.0f) << json;
    }
    EXPECT_EQ(converted<Color>(R"("#ff0000")").asConstant(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(converted<Color>(R"(["rgb", 0, 0, 255])").asConstant(), (Color{0, 0, 1, 1}));
    EXPECT_EQ(converted<LineCapType>(R"("round")").asConstant(), LineCapType::Round);
    EXPECT_EQ(converted<LineCapType>(R"(["string", "square"])").asConstant(), LineCapType::Square);
    EXPECT_EQ(converted<std::vector<float>>("[2, 1]").asConstant(), (std::vector<float>{2, 1}));
    // An empty list is a value of its own, not undefined.
    EXPECT_EQ(converted<std::vector<float>>("[]").asConstant(), std::vector<float>{});
    using Two = std::array<float, 2>;
    EXPECT_EQ(converted<Two>(R"(["literal", [1, 2]])").asConstant(), (Two{1, 2}));
    EXPECT_EQ(converted<std::vector<TextWritingModeType>>(R"(["literal", ["vertical"]])").asConstant(),
              std::vector<TextWritingModeType>{TextWritingModeType::Vertical});
    // The literal is rounded to a float before the angle is normalised; the constant keeps its double.
    EXPECT_EQ(converted<Rotation>(R"(["+", 700, 25])").asConstant().getAngle(), 5.0);
    EXPECT_EQ(converted<Rotation>("10.1").asConstant().getAngle(), 10.1);
    // 10.1 has no exact binary form, so its float and double versions differ; the expected value
    // is therefore widened from the float.
    EXPECT_EQ(converted<Rotation>(R"(["literal", 10.1])").asConstant().getAngle(), double(10.1f));
    const auto position = converted<LightPosition>(R"(["literal", [1.15, 210, 30]])").asConstant();
    EXPECT_EQ(position, LightPosition(1.15f, 210, 30));
}

TEST(PropertyValueConversion, Expressions) {
    const auto data = converted<float>(R"(["get", "size"])", true);
    ASSERT_TRUE(data.isExpression());
    EXPECT_FALSE(data.asExpression().isFeatureConstant);
    EXPECT_FALSE(data.asExpression().defaultValue);
    const TestFeature feature({{"size", FeatureValue(4.5)}});
    EXPECT_EQ(data.asExpression().evaluate(EvaluationContext(0, &feature), 0), 4.5f);

    // Reading the zoom is not reading feature data, so the interpolation is accepted with either
    // flag.
    for (bool allowData : {false, true}) {
        const auto zoom = converted<float>(R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 5])", allowData);
        ASSERT_TRUE(zoom.isExpression());
        EXPECT_FALSE(zoom.asExpression().isZoomConstant);
        EXPECT_TRUE(zoom.asExpression().isFeatureConstant);
    }
    // An image lookup depends on the images at run time, so it stays an expression.
    EXPECT_TRUE(converted<ResolvedImage>(R"(["image", "marker"])", false).isExpression());
}

// Image values are never folded by the parser; a tree that needs neither data,
// zoom nor an image lookup still stands for the constant name, as its text would.
TEST(PropertyValueConversion, ConstantImageTreesAreConstants) {
    // "air" and "port" join to "airport"; 1 equal to 2 is false, so the case takes its fallback
    // "b"; coalesce passes over null and takes "shop".
    const std::pair<const char*, const char*> cases[] = {
        {R"(["literal", "marker"])", "marker"},
        {R"(["concat", "air", ["literal", "port"]])", "airport"},
        {R"(["case", ["==", 1, 2], "a", "b"])", "b"},
        {R"(["coalesce", ["literal", null], "shop"])", "shop"},
    };
    for (const auto& [json, name] : cases) {
        for (bool allowData : {false, true}) {
            const auto value = converted<ResolvedImage>(json, allowData);
            ASSERT_TRUE(value.isConstant()) << json;
            EXPECT_EQ(value.asConstant(), ResolvedImage(name)) << json;
        }
    }
    // A lookup of the available images and a failing tree keep their rules.
    EXPECT_TRUE(converted<ResolvedImage>(R"(["image", ["literal", "marker"]])").isExpression());
    // The tree needs neither data nor zoom, but evaluating it fails, so there is no name to keep
    // and the conversion is refused.
    EXPECT_EQ(conversionMessage<StyleValue<ResolvedImage>>(R"(["error", "no icon"])", true, false),
              "expected a literal expression");
}

TEST(PropertyValueConversion, Errors) {
    struct Case {
        std::string message;
        const char* expected;
    };
    // Keys in a message are item indexes: "a" is item 4 of the interpolate list, hence [4]; the
    // comparison is item 1 of the case list and its array operand item 2 of that, hence [1][2].
    // With data off, a step over the zoom is refused as well, because one of its outputs reads the
    // feature. A quoted 5 is not turned into a number.
    const Case cases[] = {
        {conversionMessage<StyleValue<float>>(R"("5")", true, false), "value must be a number"},
        {conversionMessage<StyleValue<float>>(R"(["get", "size"])", false, false), "data expressions not supported"},
        {conversionMessage<StyleValue<float>>(R"(["step", ["zoom"], ["get", "a"], 5, 1])", false, false),
         "data expressions not supported"},
        {conversionMessage<StyleValue<Color>>(R"("nope")", true, false), "value must be a valid color"},
        {conversionMessage<StyleValue<LineCapType>>(R"("wide")", true, false),
         "value must be a valid enumeration value"},
        {conversionMessage<StyleValue<std::array<float, 2>>>("[1]", true, false),
         "value must be an array of 2 numbers"},
        // Parse errors are joined with their keys.
        {conversionMessage<StyleValue<float>>(R"(["interpolate", ["linear"], ["zoom"], 0, "a", 10, 5])", true, false),
         "[4]: Expected number but found string instead."},
        {conversionMessage<StyleValue<float>>(R"(["case", ["==", 1, ["literal", [1]]], 1, ["at", "x", 2]])", true,
                                              false),
         R"([1][2]: "==" comparisons are not supported for type 'array<number, 1>'.)"},
        {conversionMessage<StyleValue<bool>>(R"(["+", 1, 2])", true, false),
         "Expected boolean but found number instead."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
}

// A folded expression of the right expression type whose value the property's
// type still refuses fails with the message of the same value as a constant.
TEST(PropertyValueConversion, FoldedValuesOutsideThePropertysTypeSayWhy) {
    using Writing = std::vector<TextWritingModeType>;
    // The left side of a pair is the message for an expression, the right side the one for the
    // value it folds to. "wi" and "de" give "wide", and slicing [1, 2] from index 1 gives [2], one
    // number where two are needed.
    const std::pair<std::string, std::string> cases[] = {
        {conversionMessage<StyleValue<LineCapType>>(R"(["literal", "wide"])", true, false),
         conversionMessage<StyleValue<LineCapType>>(R"("wide")", true, false)},
        {conversionMessage<StyleValue<LineCapType>>(R"(["concat", "wi", "de"])", false, false),
         conversionMessage<StyleValue<LineCapType>>(R"("wide")", true, false)},
        {conversionMessage<StyleValue<Writing>>(R"(["literal", ["sideways"]])", true, false),
         conversionMessage<StyleValue<Writing>>(R"(["sideways"])", true, false)},
        {conversionMessage<StyleValue<std::array<float, 2>>>(R"(["slice", ["literal", [1, 2]], 1])", true, false),
         conversionMessage<StyleValue<std::array<float, 2>>>("[2]", true, false)},
    };
    for (const auto& [message, asConstant] : cases) {
        // Two equal strings would prove nothing if the constant had been accepted or gave no
        // message, so that is ruled out before the comparison.
        EXPECT_FALSE(asConstant.empty());
        EXPECT_NE(asConstant, "(converted)");
        EXPECT_EQ(message, asConstant);
    }
    // Pins the wording itself once, as the loop compares messages only with each other.
    EXPECT_EQ(cases[0].second, "value must be a valid enumeration value");
    // Values that the type accepts still become its constants.
    EXPECT_EQ(converted<LineCapType>(R"(["concat", "squ", "are"])").asConstant(), LineCapType::Square);
}

TEST(PropertyValueConversion, TokenRule) {
    // With tokens on, the text is read as a template: a lone token becomes a lookup of that
    // property, turned into a string and wrapped in a format expression.
    const auto field = converted<Formatted>(R"("{name}")", true, true);
    ASSERT_TRUE(field.isExpression());
    EXPECT_EQ(serialized(field), R"(["format",["to-string",["get","name"]],{}])");
    const TestFeature feature({{"name", FeatureValue(std::string("Oslo"))}});
    EXPECT_EQ(field.asExpression().evaluate(EvaluationContext(0, &feature), Formatted()).toString(), "Oslo");

    // With tokens off the braces are ordinary text. With tokens on, text that has no token still
    // gives a constant.
    EXPECT_EQ(converted<Formatted>(R"("{name}")", true, false).asConstant(), Formatted("{name}"));
    EXPECT_EQ(converted<Formatted>(R"("plain")", true, true).asConstant(), Formatted("plain"));
    EXPECT_TRUE(converted<Formatted>("[]", true, true).asConstant().sections.empty());

    const auto icon = converted<ResolvedImage>(R"("{kind}-15")", true, true);
    ASSERT_TRUE(icon.isExpression());
    // The looked-up value and the rest of the text are joined, so a kind of "shop" gives
    // "shop-15".
    EXPECT_EQ(serialized(icon), R"(["image",["concat",["get","kind"],"-15"]])");
    const TestFeature shop({{"kind", FeatureValue(std::string("shop"))}});
    EXPECT_EQ(icon.asExpression().evaluate(EvaluationContext(0, &shop), ResolvedImage()).id(), "shop-15");
    EXPECT_EQ(converted<ResolvedImage>(R"("shop-15")", true, true).asConstant(), ResolvedImage("shop-15"));
    EXPECT_EQ(converted<ResolvedImage>(R"("{kind}")", true, false).asConstant(), ResolvedImage("{kind}"));
    // Token expressions read feature data but are taken as they are, without the data check.
    EXPECT_TRUE(converted<ResolvedImage>(R"("{kind}")", false, true).isExpression());
}

TEST(PropertyValueConversion, ThreeNumbersAreAlwaysConstant) {
    using Three = std::array<double, 3>;
    // Three doubles are taken from a plain array alone. Unlike the types tested with null above,
    // this one refuses it instead of giving undefined, and a literal expression holding three
    // valid numbers gets the same message.
    EXPECT_EQ(converted<Three>("[1.5, 2, 3]").asConstant(), (Three{1.5, 2, 3}));
    EXPECT_EQ(conversionMessage<StyleValue<Three>>("null"), "value must be an array of 3 numbers");
    EXPECT_EQ(conversionMessage<StyleValue<Three>>(R"(["literal", [1, 2, 3]])"), "value must be an array of 3 numbers");
}
