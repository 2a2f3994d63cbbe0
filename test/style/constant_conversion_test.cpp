/*
 * Feeds short JSON texts to the conversions of constant style values and pins down both the
 * resulting values and the exact error texts. Accepted inputs go through converted, which unwraps
 * the result for comparison, while refused ones go through conversionMessage, which yields the
 * message as a string. Larger sets of inputs are gathered in a table and compared in a loop. One
 * test builds its input from host values instead, because JSON has no literal for NaN or infinity.
 */
#include <vdr/style/color_ramp_style_value.hpp>
#include <vdr/style/conversion/color_ramp.hpp>
#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/expression/expression.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "style_test_util.hpp"

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;

namespace {

// T appears only in the return type, so callers must name it. EXPECT_TRUE records a failure but
// does not stop the function, so a refused text still reaches value(), after its JSON and error
// have been logged.
template <typename T>
T converted(const std::string& json) {
    std::string error;
    auto result = fromJson<T>(json, error);
    EXPECT_TRUE(result) << json << ": " << error;
    return result.value();
}

constexpr const char* paddingMessage = "value must be a number or an array of numbers (between 1 and 4 elements)";

}  // namespace

TEST(ConstantConversion, Scalars) {
    EXPECT_EQ(converted<bool>("true"), true);
    EXPECT_EQ(converted<float>("2.5"), 2.5f);
    EXPECT_EQ(converted<std::string>("\"abc\""), "abc");
    // The message is stored rather than the JSON, because the target type differs between rows and
    // a template argument cannot be read from a table. The conversions therefore run while the
    // array is being built.
    struct Case {
        std::string message;
        const char* expected;
    };
    // Enumerations and colours have two ways to fail: a value that is not a string is reported as
    // such, and a string can still be unknown. Names are case-sensitive, so "Visible" is refused,
    // and they belong to one enumeration, so "auto" fails for LineCapType though AlignmentType
    // accepts it.
    const Case cases[] = {
        {conversionMessage<bool>("1"), "value must be a boolean"},
        {conversionMessage<bool>("\"true\""), "value must be a boolean"},
        {conversionMessage<float>("\"1\""), "value must be a number"},
        {conversionMessage<float>("true"), "value must be a number"},
        {conversionMessage<std::string>("1"), "value must be a string"},
        {conversionMessage<Color>("1"), "value must be a string"},
        {conversionMessage<Color>("\"no colour\""), "value must be a valid color"},
        {conversionMessage<VisibilityType>("\"Visible\""), "value must be a valid enumeration value"},
        {conversionMessage<VisibilityType>("0"), "value must be a string"},
        {conversionMessage<LineCapType>("\"auto\""), "value must be a valid enumeration value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
    // Colour channels are stored premultiplied by alpha: red 255 becomes 1.0, and times the alpha
    // 0.5 that gives 0.5.
    EXPECT_EQ(converted<Color>("\"rgba(255, 0, 0, 0.5)\""), (Color{0.5f, 0, 0, 0.5f}));
    EXPECT_EQ(converted<VisibilityType>("\"none\""), VisibilityType::None);
    EXPECT_EQ(converted<AlignmentType>("\"auto\""), AlignmentType::Auto);
    EXPECT_EQ(converted<LightAnchorType>("\"viewport\""), LightAnchorType::Viewport);
}

TEST(ConstantConversion, Padding) {
    // Missing elements are filled from those given: the second and third fall back to the first,
    // the fourth to the second, so [1, 2, 3] becomes 1, 2, 3, 2.
    EXPECT_EQ(converted<Padding>("5"), Padding(5, 5, 5, 5));
    EXPECT_EQ(converted<Padding>("[5]"), Padding(5, 5, 5, 5));
    EXPECT_EQ(converted<Padding>("[1, 2]"), Padding(1, 2, 1, 2));
    EXPECT_EQ(converted<Padding>("[1, 2, 3]"), Padding(1, 2, 3, 2));
    EXPECT_EQ(converted<Padding>("[1, 2, 3, 4]"), Padding(1, 2, 3, 4));
    for (const char* json : {"[]", "[1, 2, 3, 4, 5]", "[1, \"2\"]", "\"1\"", "null", "{}"})
        EXPECT_EQ(conversionMessage<Padding>(json), paddingMessage) << json;
}

TEST(ConstantConversion, FixedArrays) {
    EXPECT_EQ((converted<std::array<float, 2>>("[1, -2.5]")), (std::array<float, 2>{1, -2.5f}));
    EXPECT_EQ((converted<std::array<float, 4>>("[1, 2, 3, 4]")), (std::array<float, 4>{1, 2, 3, 4}));
    // A detour through float would show here, since the float nearest to 0.1 widens to a different
    // double.
    EXPECT_EQ((converted<std::array<double, 3>>("[0.1, 2, 3]")), (std::array<double, 3>{0.1, 2, 3}));
    struct Case {
        std::string message;
        const char* expected;
    };
    // The length must match exactly, and the message names the length of the target type. A wrong
    // length, a wrong element and a value that is no array share the same text. LightPosition is
    // read as three numbers too.
    const Case cases[] = {
        {conversionMessage<std::array<float, 2>>("[1, 2, 3]"), "value must be an array of 2 numbers"},
        {conversionMessage<std::array<float, 2>>("[1, \"2\"]"), "value must be an array of 2 numbers"},
        {conversionMessage<std::array<float, 2>>("1"), "value must be an array of 2 numbers"},
        {conversionMessage<std::array<float, 3>>("[1, 2]"), "value must be an array of 3 numbers"},
        {conversionMessage<std::array<float, 4>>("[]"), "value must be an array of 4 numbers"},
        {conversionMessage<std::array<double, 3>>("[1, 2, null]"), "value must be an array of 3 numbers"},
        {conversionMessage<LightPosition>("[1, 2]"), "value must be an array of 3 numbers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
}

TEST(ConstantConversion, Lists) {
    EXPECT_TRUE(converted<std::vector<float>>("[]").empty());
    EXPECT_EQ(converted<std::vector<float>>("[1, 2.5]"), (std::vector<float>{1, 2.5f}));
    EXPECT_TRUE(converted<std::vector<std::string>>("[]").empty());
    EXPECT_EQ(converted<std::vector<std::string>>("[\"a\", \"b\"]"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(converted<std::vector<TextVariableAnchorType>>("[\"top\", \"bottom-left\"]"),
              (std::vector<TextVariableAnchorType>{SymbolAnchorType::Top, SymbolAnchorType::BottomLeft}));
    EXPECT_EQ(converted<std::vector<TextWritingModeType>>("[\"vertical\"]"),
              (std::vector<TextWritingModeType>{TextWritingModeType::Vertical}));
    struct Case {
        std::string message;
        const char* expected;
    };
    // Lists of numbers or strings answer for a bad element with a message about the whole array,
    // whereas lists of enumeration values give the message a single value would get.
    const Case cases[] = {
        {conversionMessage<std::vector<float>>("1"), "value must be an array"},
        {conversionMessage<std::vector<float>>("[1, true]"), "value must be an array of numbers"},
        {conversionMessage<std::vector<std::string>>("\"a\""), "value must be an array"},
        {conversionMessage<std::vector<std::string>>("[\"a\", 1]"), "value must be an array of strings"},
        {conversionMessage<std::vector<TextVariableAnchorType>>("{}"), "value must be an array"},
        {conversionMessage<std::vector<TextVariableAnchorType>>("[\"top\", \"middle\"]"),
         "value must be a valid enumeration value"},
        {conversionMessage<std::vector<TextWritingModeType>>("[1]"), "value must be a string"},
        {conversionMessage<std::vector<TextWritingModeType>>("[\"sideways\"]"),
         "value must be a valid enumeration value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, c.expected);
}

TEST(ConstantConversion, VariableAnchorOffsets) {
    // The input is one flat array in which anchors and offsets alternate, so four elements make
    // two pairs, kept in input order.
    const auto collection = converted<VariableAnchorOffsetCollection>(R"(["top", [0, 1], "bottom", [0, -1]])");
    ASSERT_EQ(collection.size(), 2u);
    EXPECT_EQ(collection[0], (AnchorOffsetPair{SymbolAnchorType::Top, {0, 1}}));
    EXPECT_EQ(collection[1], (AnchorOffsetPair{SymbolAnchorType::Bottom, {0, -1}}));
    struct Case {
        const char* json;
        const char* expected;
    };
    // An empty array is refused with the same message as an odd count. The count is judged before
    // the contents: three anchor names in a row are reported as an odd count, not as a bad offset.
    // A bad pair refuses the whole list, even after a good first one.
    const Case cases[] = {
        {"[]", "array must contain an even number of elements"},
        {"\"top\"", "value must be an array"},
        {R"(["top", "bottom", "left"])", "array must contain an even number of elements"},
        {R"(["top", [0]])", "anchor offset must have two elements"},
        {R"(["middle", [0, 1]])", "anchor must be a valid anchor value"},
        {R"([5, [0, 1]])", "anchor must be a valid anchor value"},
        {R"(["top", 1])", "anchor offset must be an array"},
        {R"(["top", [0, "1"]])", "anchor offset must have two numbers"},
        {R"(["top", [0, 1], "left", [1, 2, 3]])", "anchor offset must have two elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conversionMessage<VariableAnchorOffsetCollection>(c.json), c.expected) << c.json;
}

TEST(ConstantConversion, Sprite) {
    EXPECT_EQ(converted<Sprite>(R"({"id": "dark", "url": "https://example.test/s"})"),
              Sprite("dark", "https://example.test/s"));
    // An id that is present but not a string is accepted as an empty id; a missing id is an error.
    EXPECT_EQ(converted<Sprite>(R"({"id": 7, "url": "x"})"), Sprite("", "x"));
    EXPECT_EQ(conversionMessage<Sprite>(R"({"url": "x"})"), "id must be defined for sprite object");
    EXPECT_EQ(conversionMessage<Sprite>(R"({"id": "a"})"), "url must be defined for sprite object");
}

TEST(ConstantConversion, GeoPoint) {
    // Positions come as longitude first, then latitude, and a third element is accepted without
    // effect on either.
    const auto point = converted<GeoPoint>("[10, 50, 3]");
    EXPECT_EQ(point.latitude(), 50);
    EXPECT_EQ(point.longitude(), 10);
    // The longitude is not wrapped.
    EXPECT_EQ(converted<GeoPoint>("[190, 0]").longitude(), 190);
    const char* coordinateMessage = "coordinate array must contain numeric longitude and latitude values";
    // The latitude limits are inclusive at the top: 90 converts at the end of this test, while 95
    // is refused, as is -90.5 below the lower limit.
    EXPECT_EQ(conversionMessage<GeoPoint>("[10, 95]"), "coordinate latitude must be between -90 and 90");
    EXPECT_EQ(conversionMessage<GeoPoint>("[10, -90.5]"), "coordinate latitude must be between -90 and 90");
    EXPECT_EQ(conversionMessage<GeoPoint>("[10]"), coordinateMessage);
    EXPECT_EQ(conversionMessage<GeoPoint>("[\"10\", 5]"), coordinateMessage);
    EXPECT_EQ(conversionMessage<GeoPoint>("{}"), coordinateMessage);
    EXPECT_EQ(converted<GeoPoint>("[0, 90]").latitude(), 90);
}

TEST(ConstantConversion, GeoPointFromHostValuesWithoutNumbers) {
    // JSON cannot hold these, host values can; they fail as conversions, never by throwing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [longitude, latitude] : {std::pair{nan, 0.0}, {0.0, nan}, {inf, 0.0}, {0.0, -inf}}) {
        const FeatureValue value = FeatureValueArray{FeatureValue(longitude), FeatureValue(latitude)};
        conversion::ConversionError error;
        std::optional<GeoPoint> point;
        EXPECT_NO_THROW(point = conversion::convertStyleValue<GeoPoint>(test::makeValueConvertible(value), error));
        EXPECT_FALSE(point);
        // An infinite latitude gets this message and not the one about the range from -90 to 90.
        EXPECT_EQ(error.message, "coordinate array must contain numeric longitude and latitude values");
    }
}

TEST(ConstantConversion, Rotation) {
    struct Case {
        const char* json;
        double expected;
    };
    // Angles wrap into the range from 0 up to but not including 360: 725 - 720 = 5, -1 + 360 =
    // 359, and a negative full turn ends at 0. For 1e300 the expected value comes from std::fmod,
    // because subtracting 360 step by step would be lost to rounding.
    const Case cases[] = {{"0", 0},     {"359.5", 359.5}, {"360", 0},  {"725", 5},  {"-1", 359},
                          {"-90", 270}, {"-720", 0},      {"-360", 0}, {"450", 90}, {"1e300", std::fmod(1e300, 360.0)}};
    for (const auto& c : cases) {
        const auto angle = converted<Rotation>(c.json).getAngle();
        EXPECT_EQ(angle, c.expected) << c.json;
        EXPECT_GE(angle, 0) << c.json;
        EXPECT_LT(angle, 360) << c.json;
    }
    EXPECT_EQ(conversionMessage<Rotation>("\"90\""), "value must be a number");
}

TEST(ConstantConversion, TransitionTiming) {
    const auto timing = converted<TransitionTiming>(R"({"duration": 300.9})");
    // The input counts milliseconds and the result nanoseconds. The fraction is cut toward zero
    // before scaling, so 300.9 gives 300 * 1000000 and not 300900000, and -0.5 further down gives
    // 0.
    EXPECT_EQ(timing.duration, 300 * 1000000LL);
    EXPECT_FALSE(timing.delay);
    EXPECT_TRUE(timing.enablePlacementFading);
    const auto empty = converted<TransitionTiming>("{}");
    EXPECT_FALSE(empty.duration);
    EXPECT_FALSE(empty.delay);
    const auto both = converted<TransitionTiming>(R"({"delay": -20, "duration": 0, "other": "x"})");
    EXPECT_EQ(both.delay, -20 * 1000000LL);
    EXPECT_EQ(both.duration, 0);
    EXPECT_EQ(converted<TransitionTiming>(R"({"duration": -0.5})").duration, 0);
    // Beyond a signed 64-bit count of nanoseconds the time saturates.
    EXPECT_EQ(converted<TransitionTiming>(R"({"duration": 1e13})").duration, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(converted<TransitionTiming>(R"({"delay": -1e30})").delay, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(converted<TransitionTiming>(R"({"duration": 1099511627776})").duration, 1099511627776LL * 1000000LL);
    EXPECT_EQ(conversionMessage<TransitionTiming>(R"({"delay": "1"})"), "delay must be a number");
    // With both members wrong, duration is the one reported. A null does not count as an absent
    // member.
    EXPECT_EQ(conversionMessage<TransitionTiming>(R"({"delay": "1", "duration": null})"), "duration must be a number");
    EXPECT_EQ(conversionMessage<TransitionTiming>("300"), "transition must be an object");
}

TEST(ConstantConversion, ColorRamp) {
    const auto constant = converted<ColorRampStyleValue>(R"(["to-color", "red"])");
    ASSERT_FALSE(constant.isUndefined());
    EXPECT_EQ(constant.getExpression()->getType(), type::Color);
    const auto ramp =
        converted<ColorRampStyleValue>(R"(["interpolate", ["linear"], ["heatmap-density"], 0, "blue", 1, "red"])");
    ASSERT_FALSE(ramp.isUndefined());
    EvaluationContext context;
    // The parameter feeds heatmap-density; 1.0 sits on the last stop, so the result is pure red
    // with no mixing to round.
    context.colorRampParameter = 1.0;
    EXPECT_EQ(ramp.getExpression()->evaluate(context).value(), ExpressionValue(Color{1, 0, 0, 1}));
    // Zoom and feature data may not drive a ramp, and each is refused with its own message.
    EXPECT_EQ(conversionMessage<ColorRampStyleValue>(
                  R"(["interpolate", ["linear"], ["zoom"], 0, "blue", 1, "red"])"),
              "zoom expressions not supported");
    EXPECT_EQ(conversionMessage<ColorRampStyleValue>(
                  R"(["interpolate", ["linear"], ["number", ["get", "x"]], 0, "blue", 1, "red"])"),
              "data expressions not supported");
    // Null converts successfully, to an undefined value, whereas a bare colour string is refused
    // because it is no expression.
    EXPECT_TRUE(converted<ColorRampStyleValue>("null").isUndefined());
    EXPECT_EQ(conversionMessage<ColorRampStyleValue>("\"red\""), "color ramp must be an expression");
    EXPECT_EQ(conversionMessage<ColorRampStyleValue>(R"(["to-color", ["get", "x"]])"),
              "data expressions not supported");
    EXPECT_EQ(conversionMessage<ColorRampStyleValue>(R"(["to-number", 1])"),
              "Expected color but found number instead.");
}
