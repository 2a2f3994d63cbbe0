/*
 * Pins down how evaluated expression values and plain style JSON turn into typed C++ values, and
 * which fallback or message applies when they cannot. Values an expression produced go through
 * expressionValueAs, which answers a mismatch with nullopt, while constants written in a style go
 * through convertStyleValue, which also reports a message. The property and operator cases parse
 * an expression once and evaluate it under several contexts, since the result can depend on the
 * feature, the available images or the current text section. A context refers to these by pointer,
 * so each feature, set or section is a local that outlives the evaluations using it.
 */
#include <vdr/style/expression/format.hpp>
#include <vdr/style/expression/image.hpp>
#include <vdr/style/expression/value_conversion.hpp>
#include <vdr/style/expression/property_expression.hpp>
#include <vdr/util/source_type.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

#include <cmath>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::evaluateJson;
using vdr::style::test::expectAll;
using vdr::style::test::parseExpression;
using vdr::style::test::stringify;
using vdr::style::test::TestFeature;

namespace {

// Taking the list type as the parameter lets callers mix element types in braces, as in array({1,
// "2"}).
ExpressionValue array(ExpressionValueArray values) {
    return ExpressionValue(std::move(values));
}

// Converts one JSON text to T. The message is overwritten on each call, successful or not, so a
// text left by an earlier failure cannot satisfy a later check.
template <typename T>
std::optional<T> convert(const std::string& json, std::string& message) {
    const auto document = test::parseJson(json);
    conversion::ConversionError error;
    auto result = conversion::convertStyleValue<T>(conversion::makeJsonConvertible(document), error);
    message = error.message;
    return result;
}

}  // namespace

TEST(ValueConversion, TypesAndValues) {
    EXPECT_EQ(expressionValueAs<float>(ExpressionValue(true)), std::nullopt);
    EXPECT_EQ(expressionValueAs<float>(ExpressionValue(1.5)), std::optional<float>(1.5f));
    // A fixed-size array needs exactly its own number of elements and the right type in each:
    // three numbers, or a text in second place, reject the whole value rather than part of it.
    EXPECT_EQ((expressionValueAs<std::array<float, 2>>(array({1, 2, 3}))), std::nullopt);
    EXPECT_EQ((expressionValueAs<std::array<float, 2>>(array({1, "2"}))), std::nullopt);
    EXPECT_EQ((expressionValueAs<std::array<float, 2>>(array({1, 2}))), (std::optional<std::array<float, 2>>({1, 2})));
    // An empty array is a valid empty vector, which differs from the null value below that gives
    // no vector.
    EXPECT_EQ(expressionValueAs<std::vector<float>>(array({})),
              std::optional<std::vector<float>>(std::vector<float>{}));
    EXPECT_EQ(expressionValueAs<std::vector<float>>(ExpressionValue()), std::nullopt);
    EXPECT_EQ(expressionValueAs<std::vector<std::string>>(array({"a", 1})), std::nullopt);
    // Angles are brought into a single turn: 725 - 2 * 360 = 5 and -90 + 360 = 270.
    EXPECT_EQ(expressionValueAs<Rotation>(ExpressionValue(360.0))->getAngle(), 0);
    EXPECT_EQ(expressionValueAs<Rotation>(ExpressionValue(-360.0))->getAngle(), 360);
    EXPECT_EQ(expressionValueAs<Rotation>(ExpressionValue(725.0))->getAngle(), 5);
    EXPECT_EQ(expressionValueAs<Rotation>(ExpressionValue(-90.0))->getAngle(), 270);
    // The three numbers are spherical and x, y and z are derived from them. With radius 1 and
    // polar angle 90, z is 1 * cos(90°) = 0, and the middle angle 0 points along y, giving (0, 1,
    // 0). The tolerance absorbs the rounding of the trigonometry.
    const auto position = expressionValueAs<LightPosition>(array({1, 0, 90}));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->radial, 1);
    EXPECT_EQ(position->polar, 90);
    EXPECT_NEAR(position->x, 0, 1e-6);
    EXPECT_NEAR(position->y, 1, 1e-6);
    EXPECT_NEAR(position->z, 0, 1e-6);
    // Enum names match exactly, including case; in a list, one unknown name rejects the whole
    // list.
    EXPECT_EQ(expressionValueAs<LineCapType>(ExpressionValue("round")), LineCapType::Round);
    EXPECT_EQ(expressionValueAs<LineCapType>(ExpressionValue("Round")), std::nullopt);
    EXPECT_EQ(expressionValueAs<std::vector<TextVariableAnchorType>>(array({"top", "left"})),
              (std::optional<std::vector<TextVariableAnchorType>>({SymbolAnchorType::Top, SymbolAnchorType::Left})));
    EXPECT_EQ(expressionValueAs<std::vector<TextWritingModeType>>(array({"vertical", "diagonal"})), std::nullopt);
    // These are the types an expression must produce for each C++ type: enums travel as strings
    // and a light position as three numbers.
    EXPECT_EQ(toString(expressionTypeFor<std::vector<std::string>>()), "array<string>");
    EXPECT_EQ(toString(expressionTypeFor<std::array<float, 2>>()), "array<number, 2>");
    EXPECT_EQ(toString(expressionTypeFor<LightPosition>()), "array<number, 3>");
    EXPECT_EQ(toString(expressionTypeFor<AlignmentType>()), "string");
    EXPECT_EQ(Enum<SourceType>::toString(SourceType::RasterDEM), std::string("raster-dem"));
    EXPECT_EQ(Enum<LineJoinType>::toEnum("fakeround"), LineJoinType::FakeRound);
    EXPECT_EQ(Enum<LineJoinType>::toEnum("fakeround "), std::nullopt);
    EXPECT_EQ(Enum<SymbolPlacementType>::toEnum("line-center"), SymbolPlacementType::LineCenter);
    // Names are looked up per enum, so "auto" is an alignment but not a line cap.
    EXPECT_EQ(Enum<AlignmentType>::toEnum("auto"), AlignmentType::Auto);
    EXPECT_EQ(Enum<LineCapType>::toEnum("auto"), std::nullopt);
    // A number outside the enumerators yields an empty text, not a null pointer.
    EXPECT_STREQ(Enum<LineCapType>::toString(static_cast<LineCapType>(9)), "");
}

TEST(ExpressionProperty, EvaluationFallsBackToDefaults) {
    // Without a feature the "get" fails. The property's own default, 2, then wins over the
    // fallback of 7 passed by the caller.
    ExpressionProperty<float> withDefault(parseExpression("[\"number\", [\"get\", \"x\"]]"), 2.f);
    EXPECT_EQ(withDefault.evaluate(EvaluationContext(1.f), 7.f), 2.f);
    ExpressionProperty<float> withoutDefault(parseExpression("[\"number\", [\"get\", \"x\"]]"));
    // With no default of its own the property returns the caller's fallback; the overload taking
    // only a zoom has none to offer and gives 0.
    EXPECT_EQ(withoutDefault.evaluate(EvaluationContext(1.f), 7.f), 7.f);
    EXPECT_EQ(withoutDefault.evaluate(1.f), 0.f);
    TestFeature feature({{"x", 4.0}, {"s", "text"}});
    EXPECT_EQ(withoutDefault.evaluate(EvaluationContext(1.f, &feature), 7.f), 4.f);
    // Here evaluation succeeds but yields a string. A result that does not convert to float falls
    // back just as a failed evaluation does.
    ExpressionProperty<float> text(parseExpression("[\"get\", \"s\"]"), 3.f);
    EXPECT_EQ(text.evaluate(EvaluationContext(1.f, &feature), 7.f), 3.f);
    EXPECT_FALSE(text.isFeatureConstant);
    EXPECT_TRUE(text.isZoomConstant);

    // The name comes from the feature's "s", and the availability flag from looking that name up
    // in the context's image set.
    ExpressionProperty<ResolvedImage> image(parseExpression("[\"image\", [\"get\", \"s\"]]"), ResolvedImage("dflt"));
    const std::set<std::string> images = {"text"};
    EXPECT_EQ(image.evaluate(EvaluationContext(1.f, &feature, &images, nullptr), ResolvedImage()), ResolvedImage("text", true));
    // Availability can change while feature and zoom stay the same, so the result cannot be kept
    // as a constant.
    EXPECT_FALSE(image.isRuntimeConstant);
    ExpressionProperty<ResolvedImage> number(parseExpression("[\"get\", \"x\"]"), ResolvedImage("dflt"));
    EXPECT_EQ(number.evaluate(EvaluationContext(1.f, &feature, &images, nullptr), ResolvedImage()), ResolvedImage("dflt"));

    ExpressionProperty<float> curve(parseExpression("[\"interpolate\", [\"linear\"], [\"zoom\"], 0, 0, 10, 1, 20, 2]"));
    EXPECT_TRUE(curve.zoomCurve.is<const InterpolateExpression*>());
    // Zoom 5 lies halfway between the stops: (5 - 0) / (10 - 0) = 0.5.
    EXPECT_FLOAT_EQ(curve.interpolationFactor({0, 10}, 5), 0.5f);
    // The range widens outwards to the enclosing stops: 5 goes down to 0 and 15 goes up to 20.
    EXPECT_EQ(curve.getCoveringStops(5, 15), (std::pair<float, float>(0, 20)));
    ExpressionProperty<float> step(parseExpression("[\"step\", [\"zoom\"], 0, 5, 1]"));
    // A step curve never blends, so its factor is 0 even in the middle of the range.
    EXPECT_EQ(step.interpolationFactor({0, 10}, 5), 0.f);
    // Zooms 6 and 7 both lie past the last stop, so both ends settle on 5.
    EXPECT_EQ(step.getCoveringStops(6, 7), (std::pair<float, float>(5, 5)));
    // Without a curve the range is empty.
    EXPECT_EQ(withDefault.getCoveringStops(0, 1), (std::pair<float, float>(0, 0)));
}

TEST(ImageExpression, AvailabilityAndConstants) {
    const std::set<std::string> images = {"a", "b"};
    EvaluationContext context;
    context.availableImages = &images;
    auto a = parseExpression("[\"image\", \"a\"]");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, ExpressionKind::ImageExpression);  // never folded
    // Even a constant name depends on the image set, though not on a feature.
    EXPECT_EQ(a->dependencies, ExpressionDependency::Image);
    EXPECT_EQ(a->evaluate(context).value(), ExpressionValue(ResolvedImage("a", true)));
    EXPECT_EQ(parseExpression("[\"image\", \"c\"]")->evaluate(context).value(),
              ExpressionValue(ResolvedImage("c", false)));
    // A context without an image set counts the image as unavailable; it is not an evaluation
    // failure.
    EXPECT_EQ(a->evaluate({}).value(), ExpressionValue(ResolvedImage("a", false)));
    EXPECT_TRUE(parseExpression("[\"image\", \"a\", \"b\"]"));
    EXPECT_EQ(evaluateJson("[\"image\"]"), "parse Invalid number of arguments for 'image' expression.");
    // Only the name is written out, since availability belongs to the context and not to the
    // style.
    EXPECT_EQ(stringify(a->serialize()), "[\"image\",\"a\"]");
    auto icon = parseExpression("[\"image\", [\"get\", \"icon\"]]");
    EXPECT_EQ(icon->dependencies, ExpressionDependency::Feature | ExpressionDependency::Image);

    // What reads an image's availability is not folded at parse time either.
    for (const char* json : {"[\"to-boolean\", [\"image\", \"a\"]]", "[\"!\", [\"to-boolean\", [\"image\", \"a\"]]]",
                             "[\"case\", [\"to-boolean\", [\"image\", \"a\"]], 1, 0]"}) {
        auto available = parseExpression(json);
        ASSERT_TRUE(available) << json;
        EXPECT_NE(available->kind, ExpressionKind::Literal) << json;
        EXPECT_TRUE(available->has(ExpressionDependency::Image)) << json;
        // Different results from one parsed expression show that availability is read at
        // evaluation; the "case" gives 1 with the set and 0 without it.
        EXPECT_NE(available->evaluate(context), available->evaluate({})) << json;
    }
    EXPECT_EQ(evaluateJson("[\"to-boolean\", [\"image\", \"a\"]]", context), "value true");
    EXPECT_EQ(evaluateJson("[\"to-boolean\", [\"image\", \"c\"]]", context), "value false");
    EXPECT_EQ(evaluateJson("[\"to-boolean\", [\"image\", \"a\"]]"), "value false");

    // Unavailable images are passed over. When none is available the first argument is returned,
    // so the missing name is kept rather than the last one tried.
    auto coalesce = parseExpression("[\"coalesce\", [\"image\", \"missing\"], [\"image\", \"b\"]]");
    EXPECT_EQ(coalesce->evaluate(context).value(), ExpressionValue(ResolvedImage("b", true)));
    EXPECT_EQ(coalesce->evaluate({}).value(), ExpressionValue(ResolvedImage("missing", false)));

    std::string message;
    EXPECT_EQ(convert<ResolvedImage>("\"marker\"", message), ResolvedImage("marker"));
    // In the array form the name is the first entry of the inner array, and the 2 after it has no
    // effect on the result.
    EXPECT_EQ(convert<ResolvedImage>("[[\"marker\", 2]]", message), ResolvedImage("marker"));
    EXPECT_FALSE(convert<ResolvedImage>("[[]]", message));
    EXPECT_EQ(message, "Image has to contain an ID.");
    EXPECT_FALSE(convert<ResolvedImage>("[[5]]", message));
    EXPECT_EQ(message, "Image has to contain an ID.");
    EXPECT_FALSE(convert<ResolvedImage>("5", message));
    EXPECT_EQ(message, "Image must be plain string or array type.");
}

TEST(FormatExpression, ParseEvaluateSerialise) {
    // An options object belongs to the section before it. One in first place, or a second one in a
    // row, is therefore read as a section and rejected. The number 12 becomes the text "12" and
    // gains an empty options object.
    expectAll({
        {"[\"format\"]", "parse Expected at least one argument."},
        {"[\"format\", {}]", "parse First argument must be an image or text section."},
        {"[\"format\", \"a\", {\"font-scale\": 2}, {\"font-scale\": 3}]",
         "parse [1]: Bare objects invalid. Use [\"literal\", {...}] instead.\nCannot parse formatted section."},
        {"[\"format\", 12]", "value [\"format\",\"12\",{}]"},
        {"[\"format\", \"a\", {\"text-font\": [\"literal\", [\"A\", 1]]}]",
         "parse [1]: Expected array<string> but found array<value, 2> instead."},
    });
    auto format = parseExpression("[\"format\", \"a\", {\"text-color\": \"red\", \"font-scale\": 1.5}, \"b\"]");
    ASSERT_TRUE(format);
    const auto value = format->evaluate({}).value().get<Formatted>();
    // Stops the test here on a wrong count, because the lines below index into the sections.
    ASSERT_EQ(value.sections.size(), 2u);
    EXPECT_EQ(value.sections[0].text, "a");
    EXPECT_EQ(value.sections[0].textColor, std::optional<Color>(Color{1, 0, 0, 1}));
    EXPECT_EQ(value.sections[0].fontScale, std::optional<double>(1.5));
    EXPECT_EQ(value.sections[1].text, "b");
    EXPECT_FALSE(value.sections[1].textColor);
    const FeatureValue serialized = format->serialize();
    const auto& parts = serialized.get<FeatureValueArray>();
    // The five parts are the operator, "a", its options, "b" and its options. The last is written
    // as an empty object although the source had none.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[4], FeatureValue(PropertyMap{}));
    EXPECT_EQ(parts[2].get<PropertyMap>().size(), 2u);

    const std::set<std::string> none;
    auto images = parseExpression("[\"format\", [\"image\", \"\"], [\"image\", \"icon\"], {\"font-scale\": 2}]");
    const auto withImages = images->evaluate({}).value().get<Formatted>();
    // An image with an empty name adds no section, so only "icon" remains of the two.
    ASSERT_EQ(withImages.sections.size(), 1u);
    EXPECT_EQ(withImages.sections[0].image, std::optional<ResolvedImage>(ResolvedImage("icon")));
}

TEST(FormatExpression, StyleConstants) {
    std::string message;
    auto plain = convert<Formatted>("\"abc\"", message);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, Formatted("abc"));
    // Each inner array is one section: its text or image first, then optional parameters.
    auto sections = convert<Formatted>(
        "[[\"a\"], [\"b\", {\"font-scale\": 1.5, \"text-font\": [\"X\", \"Y\"]}], [[\"image\", \"icon\"]]]", message);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->sections.size(), 3u);
    EXPECT_EQ(sections->sections[1].fontScale, std::optional<double>(1.5));
    EXPECT_EQ(sections->sections[1].fontStack, std::optional<FontStack>(FontStack{"X", "Y"}));
    EXPECT_EQ(sections->sections[2].image, std::optional<ResolvedImage>(ResolvedImage("icon")));
    // Each entry breaks one level of the structure, from the outer type down to a single font or
    // colour, and expects the message of that level.
    const std::pair<const char*, const char*> failures[] = {
        {"[[\"a\", 5]]", "Parameters have to be enclosed in an object."},
        {"[[[\"img\", \"x\"]]]", "Serialized image section has to contain 'image' operator."},
        {"[[[\"image\"]]]", "Image section has to contain image name."},
        {"[[[\"image\", 3]]]", "Serialized image section agument has to be of a String type."},
        {"5", "Formatted must be plain string or array type."},
        {"[[]]", "Section has to contain a text and std::optional parameters or an image."},
        {"[[5]]", "Section has to contain a text."},
        {"[[\"a\", {\"text-font\": \"X\"}]]", "Font stack has to be an array."},
        {"[[\"a\", {\"text-font\": [1]}]]", "Font has to be a string."},
        {"[[\"a\", {\"text-color\": \"nope\"}]]", "value must be a valid color"},
    };
    for (const auto& [json, expected] : failures) {
        // The conversion has to run before the comparison below, as it fills in the message.
        EXPECT_FALSE(convert<Formatted>(json, message)) << json;
        EXPECT_EQ(message, expected) << json;
    }
    // An empty outer array is a valid text without sections, whereas an empty section inside it is
    // an error.
    EXPECT_EQ(convert<Formatted>("[]", message), Formatted());
}

TEST(FormatSectionOverride, PrefersTheSectionsValue) {
    FormatSectionOverrideExpression constant(type::Color, Color{0, 0, 1, 1}, "text-color");
    EXPECT_EQ(constant.dependencies, 0x41u);
    EXPECT_EQ(constant.evaluate({}).value(), ExpressionValue(Color{0, 0, 1, 1}));
    // The section is an object keyed by property name, and the key must equal the name given to
    // the override for its value to be found.
    ExpressionValue section(ExpressionValueObject{{"text-color", ExpressionValue(Color{1, 0, 0, 1})}});
    EvaluationContext context;
    context.formattedSection = &section;
    // The section's red replaces the blue constant that was returned without a section.
    EXPECT_EQ(constant.evaluate(context).value(), ExpressionValue(Color{1, 0, 0, 1}));

    auto property =
        std::make_shared<const ExpressionProperty<Color>>(parseExpression("[\"to-color\", [\"get\", \"c\"]]"));
    FormatSectionOverrideExpression fromExpression(type::Color, property, "text-color");
    EXPECT_EQ(fromExpression.dependencies, 0x41u);
    TestFeature feature(PropertyMap{{"c", "green"}});
    // With no section in the context the wrapped property is evaluated instead, and it still sees
    // the feature.
    EXPECT_EQ(fromExpression.evaluate(EvaluationContext(&feature)).value(), ExpressionValue(*Color::parse("green")));
    EXPECT_FALSE(fromExpression.equals(constant));
    // Separately built overrides are equal when type, default value and property name agree.
    EXPECT_TRUE(constant.equals(FormatSectionOverrideExpression(type::Color, Color{0, 0, 1, 1}, "text-color")));
    // The wrapped expression is written in full, while the property name "text-color" is left out.
    EXPECT_EQ(stringify(fromExpression.serialize()), "[\"format-section-override\",[\"to-color\",[\"get\",\"c\"]]]");
}
