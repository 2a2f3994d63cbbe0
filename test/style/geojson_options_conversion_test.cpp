/*
 * Checks the conversion of GeoJSON source options from JSON text and from host values. Absent
 * members keep their defaults, wrong types fail with a message naming the member, and integers are
 * cut and clamped to the width of their field. Cluster properties become pairs of expressions: the
 * first maps a point's properties to a value, the second reduces an accumulated value with another
 * point's properties. The tests evaluate these expressions instead of comparing their text, so
 * they pin what clustering would compute.
 */
#include "style_test_util.hpp"

#include <vdr/style/conversion/geojson_options.hpp>
#include <vdr/style/expression/builders.hpp>
#include <vdr/style/expression/expression.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;

namespace {

// A failed conversion is recorded as a test failure and default options are returned, so the
// checks that follow can still run.
GeoJSONSourceOptions convert(const std::string& json) {
    std::string error;
    auto options = fromJson<GeoJSONSourceOptions>(json, error);
    EXPECT_TRUE(options) << json << ": " << error;
    return options ? std::move(*options) : GeoJSONSourceOptions{};
}

// The reduce expression's value for an accumulated value and the other point's properties.
FeatureValue reduceOf(const GeoJSONSourceOptions& options, const std::string& name, ExpressionValue accumulated,
                      PropertyMap other) {
    // The pair holds the map expression first and the reduce expression second. An unknown name
    // makes at() throw, which ends the test.
    const auto& expressions = options.clusterProperties.at(name);
    const auto result = evaluateForGeoFeature(*expressions.second, accumulated, GeoFeature{{}, std::move(other), {}});
    // A failed evaluation is turned into a text value, so a test can expect failure with the same
    // equality check as it uses for a result.
    return result ? expressionValueToValue(*result) : FeatureValue("(failed)");
}

}  // namespace

TEST(GeoJSONOptionsConversion, AbsentMembersKeepTheDefaults) {
    // "type" and "data" are not options; they are passed over without an error.
    const auto options = convert(R"({"type": "geojson", "data": "u"})");
    EXPECT_EQ(options.minzoom, 0);
    EXPECT_EQ(options.maxzoom, 18);
    EXPECT_EQ(options.buffer, 128);
    // 0.375 is 3/8, which single precision holds exactly, so comparing it with a double is sound
    // here.
    EXPECT_EQ(options.tolerance, 0.375);
    EXPECT_FALSE(options.lineMetrics);
    EXPECT_FALSE(options.cluster);
    EXPECT_EQ(options.clusterRadius, 50);
    EXPECT_EQ(options.clusterMaxZoom, 17);
    EXPECT_EQ(options.clusterMinPoints, 2u);
    EXPECT_TRUE(options.clusterProperties.empty());
}

TEST(GeoJSONOptionsConversion, WrongTypesFailWithTheMembersMessage) {
    // A null counts as a wrong type, not as an absent member, and numbers and booleans are not
    // converted into each other. For a cluster property the form of the member is checked first,
    // then its expressions. The operator may be a name or a whole reduce expression; a number is
    // neither.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"minzoom": "1"})", "GeoJSON source minzoom value must be a number"},
        {R"({"maxzoom": true})", "GeoJSON source maxzoom value must be a number"},
        {R"({"buffer": [1]})", "GeoJSON source buffer value must be a number"},
        {R"({"tolerance": null})", "GeoJSON source tolerance value must be a number"},
        {R"({"cluster": "true"})", "GeoJSON source cluster value must be a boolean"},
        {R"({"cluster": 1})", "GeoJSON source cluster value must be a boolean"},
        {R"({"clusterMaxZoom": "9"})", "GeoJSON source clusterMaxZoom value must be a number"},
        {R"({"clusterRadius": {}})", "GeoJSON source clusterRadius value must be a number"},
        {R"({"clusterMinPoints": false})", "GeoJSON source clusterMinPoints value must be a number"},
        {R"({"lineMetrics": 0})", "GeoJSON source lineMetrics value must be a boolean"},
        {R"({"clusterProperties": []})", "GeoJSON source clusterProperties value must be an object"},
        // Members are read in table order: the first wrong one decides.
        {R"({"lineMetrics": 0, "minzoom": "x"})", "GeoJSON source minzoom value must be a number"},
        {R"({"clusterProperties": {"a": ["+"]}})",
         "GeoJSON source clusterProperties member must be an array with length of 2"},
        {R"({"clusterProperties": {"a": "+"}})",
         "GeoJSON source clusterProperties member must be an array with length of 2"},
        {R"({"clusterProperties": {"a": ["+", ["no-such-operator"]]}})",
         "Failed to convert GeoJSON source clusterProperties map expression"},
        {R"({"clusterProperties": {"a": ["no-such-operator", ["get", "a"]]}})",
         "Failed to convert GeoJSON source clusterProperties reduce expression"},
        {R"({"clusterProperties": {"a": [["no-such-operator"], ["get", "a"]]}})",
         "Failed to convert GeoJSON source clusterProperties reduce expression"},
        {R"({"clusterProperties": {"a": [3, ["get", "a"]]}})",
         "GeoJSON source clusterProperties member must contain a valid operator"},
        // The walk goes on past a bad member; the later failure is reported.
        {R"({"clusterProperties": {"a": [3, ["get", "a"]], "b": ["+", ["get", "b"]], "c": ["+"]}})",
         "GeoJSON source clusterProperties member must be an array with length of 2"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(conversionMessage<GeoJSONSourceOptions>(json), message) << json;
}

TEST(GeoJSONOptionsConversion, IntegersDropTheFractionAndSaturateToTheirField) {
    constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
    // The expected values have the widths of the fields they are compared with, 8, 16 and 32 bits,
    // and these set the upper limits in the table.
    struct Case {
        const char* json;
        std::uint8_t maxzoom;
        std::uint16_t buffer;
        std::uint32_t minPoints;
    };
    // The fraction is dropped towards zero: 14.9 gives 14, 3.7 gives 3 and -0.5 gives 0. Negative
    // values end at 0. 1e12 is above the 32-bit maximum of 4294967295 and is held there, while
    // 255.99 loses its fraction and just fits.
    const Case cases[] = {
        {R"({"maxzoom": 14.9, "buffer": -5, "clusterMinPoints": 3.7})", 14, 0, 3},
        // Held at the top of the field, not cut to the low bits (300 would give 44).
        {R"({"maxzoom": 300, "buffer": 70000, "clusterMinPoints": 1e12})", 255, 65535, u32max},
        {R"({"maxzoom": 255.99, "buffer": 65535, "clusterMinPoints": -1})", 255, 65535, 0},
        {R"({"maxzoom": -0.5, "buffer": 0.4, "clusterMinPoints": 0})", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto options = convert(c.json);
        EXPECT_EQ(options.maxzoom, c.maxzoom) << c.json;
        EXPECT_EQ(options.buffer, c.buffer) << c.json;
        EXPECT_EQ(options.clusterMinPoints, c.minPoints) << c.json;
    }
    // The same clamping for the remaining integer members: the two zooms stop at 255, the radius
    // at 65535. For clusterMaxZoom 256 is the first value too large, and cutting it to the low
    // byte would give 0.
    const auto other = convert(R"({"minzoom": 1000, "clusterMaxZoom": 256, "clusterRadius": 1e9})");
    EXPECT_EQ(other.minzoom, 255);
    EXPECT_EQ(other.clusterMaxZoom, 255);
    EXPECT_EQ(other.clusterRadius, 65535);
}

TEST(GeoJSONOptionsConversion, ToleranceKeepsTheSinglePrecisionValueAndFlagsAreRead) {
    const auto options = convert(R"({"tolerance": 0.3, "cluster": true, "lineMetrics": true})");
    // The number passes through a float on its way into the double field. 0.3 has no exact binary
    // form, so the rounded value differs from the double 0.3, and a comparison with the plain
    // literal would fail.
    EXPECT_EQ(options.tolerance, double(0.3f));
    EXPECT_NE(options.tolerance, 0.3);
    EXPECT_TRUE(options.cluster);
    EXPECT_TRUE(options.lineMetrics);
}

TEST(GeoJSONOptionsConversion, OperatorNamesBecomeReduceExpressionsOverTheSameProperty) {
    // The first two members use the short form, an operator name, which is completed into a
    // reduction of the accumulated value with the property of the same name. The third gives the
    // whole reduce expression itself.
    const auto options = convert(R"({"clusterProperties": {
        "sum": ["+", ["get", "n"]],
        "top": ["max", ["get", "n"]],
        "names": [["concat", ["accumulated"], ",", ["get", "names"]], ["get", "name"]]}})");
    ASSERT_EQ(options.clusterProperties.size(), 3u);
    // Here 3 is the accumulated value and 4 the other point's "sum", so the result is 7. For "top"
    // the larger of 3 and 2 is kept.
    EXPECT_EQ(reduceOf(options, "sum", 3.0, {{"sum", 4.0}}), FeatureValue(7.0));
    EXPECT_EQ(reduceOf(options, "top", 3.0, {{"top", 2.0}}), FeatureValue(3.0));
    EXPECT_EQ(reduceOf(options, "names", "a", {{"names", std::string("b")}}), FeatureValue(std::string("a,b")));
    // The operator form reads the mapped value of its own name, not the map's input.
    EXPECT_EQ(reduceOf(options, "sum", 3.0, {{"n", 4.0}}), FeatureValue("(failed)"));

    // The map expression is evaluated without an accumulated value. It reads the point's own "n",
    // and its result is what a reduction later finds under the name "sum".
    const auto& map = *options.clusterProperties.at("sum").first;
    const auto mapped = evaluateForGeoFeature(map, std::nullopt, GeoFeature{{}, {{"n", 5.0}}, {}});
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, ExpressionValue(5.0));
}

TEST(GeoJSONOptionsConversion, PropertyNamesCannotRewriteTheReduceExpression) {
    // Pasted into JSON text unescaped, this name would have added 100 and a
    // second read of "n" to the sum.
    const std::string name = R"(n"], 100, ["get", "n)";
    // In the JSON text the quotes of the name are escaped, so the reader yields exactly the string
    // in name. The lookup with count below confirms this before the expression is tried.
    const std::string json = R"({"clusterProperties": {"n\"], 100, [\"get\", \"n": ["+", ["get", "n"]],)"
                             R"( "say \"hi\"": ["+", ["get", "n"]]}})";
    const auto options = convert(json);
    ASSERT_EQ(options.clusterProperties.count(name), 1u);
    // 1 accumulated plus 5 read under the odd name gives 6. The next check offers just "n" and has
    // to fail, which shows that the reduction does not read that property.
    EXPECT_EQ(reduceOf(options, name, 1.0, {{name, 5.0}}), FeatureValue(6.0));
    EXPECT_EQ(reduceOf(options, name, 1.0, {{"n", 5.0}}), FeatureValue("(failed)"));
    // A name with quotes is an ordinary property name.
    EXPECT_EQ(reduceOf(options, "say \"hi\"", 2.0, {{"say \"hi\"", 2.0}}), FeatureValue(4.0));
}

TEST(GeoJSONOptionsConversion, HostValuesConvertLikeJSON) {
    // The same member names and shapes as in JSON, built from host containers. 400 runs into the
    // same limit of 255, and the short "+" form is completed in the same way.
    const PropertyMap source{
        {"maxzoom", 400.0},
        {"cluster", true},
        {"clusterProperties",
         PropertyMap{{"sum", std::vector<FeatureValue>{
                                 std::string("+"), std::vector<FeatureValue>{std::string("get"), std::string("n")}}}}}};
    conversion::ConversionError error;
    const auto options = conversion::convertStyleValue<GeoJSONSourceOptions>(test::makeValueConvertible(source), error);
    ASSERT_TRUE(options) << error.message;
    EXPECT_EQ(options->maxzoom, 255);
    EXPECT_TRUE(options->cluster);
    // 1 accumulated plus 2 under "sum" gives 3.
    EXPECT_EQ(reduceOf(*options, "sum", 1.0, {{"sum", 2.0}}), FeatureValue(3.0));
}
