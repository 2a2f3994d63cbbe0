#include "expression_test_util.hpp"

#include <support/log_capture.hpp>

#include <vdr/style/expression/within.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace vdr::style {
namespace {

using vdr::test::LogCapture;

using test::TestFeature;

std::string withinJson(const std::string& geometry) {
    return "[\"within\", " + geometry + "]";
}

// A square with a square hole, around 0,0 (lon/lat degrees).
const std::string squareWithHole =
    R"({"type": "Polygon", "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]],
        [[-2, -2], [2, -2], [2, 2], [-2, 2], [-2, -2]]]})";

TestFeature pointFeature(TilePointList points) {
    TestFeature feature;
    feature.type = FeatureGeometryType::Point;
    feature.geometries = {std::move(points)};
    return feature;
}

TestFeature lineFeature(GeometryCollection parts) {
    TestFeature feature;
    feature.type = FeatureGeometryType::LineString;
    feature.geometries = std::move(parts);
    return feature;
}

bool evaluateWithin(const Expression& expression, const TestFeature& feature, const CanonicalTileID& tile) {
    const auto outcome = expression.evaluate(EvaluationContext(0, &feature, &tile));
    EXPECT_TRUE(outcome);
    return outcome.value().get<bool>();
}

TEST(WithinExpression, ParseMessages) {
    const std::string polygon =
        "'within' expression requires valid geojson source that contains polygon geometry type.";
    struct Case {
        const char* json;
        std::string errors;
    } cases[] = {
        {R"(["within"])", "'within' expression requires exactly one argument, but found 0 instead."},
        {R"(["within", {}, {}])", "'within' expression requires exactly one argument, but found 2 instead."},
        {R"(["within", 5])", polygon},
        {R"(["within", {"type": "Point", "coordinates": [0, 0]}])", polygon},
        {R"(["within", {"type": "Nonsense"}])", polygon},
        {R"(["within", {"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [0, 0]}}]}])",
         polygon},
    };
    for (const auto& c : cases) {
        ExpressionParser parser;
        EXPECT_FALSE(test::parseWith(parser, c.json)) << c.json;
        ASSERT_FALSE(parser.getErrors().empty()) << c.json;
        EXPECT_EQ(parser.getErrors().back().message, c.errors) << c.json;
    }
    // A reader failure is recorded before the polygon message.
    ExpressionParser parser;
    test::parseWith(parser, R"(["within", {"type": "Nonsense"}])");
    EXPECT_EQ(parser.getErrors().size(), 2u);
    ExpressionParser notArray;
    EXPECT_FALSE(WithinExpression::parse(conversion::makeJsonConvertible(test::parseJson("{}")), notArray));
    EXPECT_EQ(notArray.getErrors().at(0).message,
              "'within' expression needs to be an array with exactly one argument.");
}

TEST(WithinExpression, CollectionsGiveTheFirstPolygonAndRecordTheRest) {
    ExpressionParser parser;
    auto expression = test::parseWith(parser, R"(["within", {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}}]}])");
    ASSERT_TRUE(expression);
    EXPECT_EQ(parser.getErrors().size(), 1u);
    const auto& within = static_cast<const WithinExpression&>(*expression);
    EXPECT_TRUE(within.geometries.is<Polygon<double>>());
    EXPECT_EQ(expression->getType(), type::Boolean);
    EXPECT_EQ(expression->getDependencies(), ExpressionDependency::Feature);
    const auto outputs = expression->possibleOutputValues();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(*outputs[0], ExpressionValue(true));
    EXPECT_EQ(*outputs[1], ExpressionValue(false));
}

TEST(WithinExpression, PointsAgainstAPolygonWithAHole) {
    const auto expression = test::parseExpression(withinJson(squareWithHole));
    ASSERT_TRUE(expression);
    // At zoom 0 the world is 8192 units; lon 0 lies at 4096, lon 5 at 4096 + 113.7.
    const CanonicalTileID tile{0, 0, 0};
    struct Case {
        TilePointList points;
        bool within;
    } cases[] = {
        {{{4096 + 100, 4096}}, true},
        {{{4096, 4096}}, false},                            // in the hole
        {{{4096 + 100, 4096}, {4096 + 400, 4096}}, false},  // one point outside
        {{{4096 + 100, 4096}, {4096 - 100, 4096 + 100}}, true},
        {{{100, 100}}, false},
        {{}, true},  // an empty box passes the strict containment
    };
    for (const auto& c : cases)
        EXPECT_EQ(evaluateWithin(*expression, pointFeature(c.points), tile), c.within);
}

TEST(WithinExpression, ABoundaryPointIsNotWithin) {
    // Vertices on the zoom-1 grid: lon -90..90 gives x 4096..12288 of 16384.
    const auto expression = test::parseExpression(withinJson(
        R"({"type": "Polygon", "coordinates": [[[-90, -60], [90, -60], [90, 60], [-90, 60], [-90, -60]]]})"));
    ASSERT_TRUE(expression);
    const CanonicalTileID tile{1, 0, 0};
    EXPECT_TRUE(evaluateWithin(*expression, pointFeature({{5000, 7000}}), tile));
    // x 4096 is the polygon's western edge.
    EXPECT_FALSE(evaluateWithin(*expression, pointFeature({{4096, 7000}}), tile));
}

TEST(WithinExpression, LinesMustStayInside) {
    const auto expression = test::parseExpression(withinJson(squareWithHole));
    ASSERT_TRUE(expression);
    const CanonicalTileID tile{0, 0, 0};
    // lon 5 is 113.8 units east of 4096, lon 2 is 45.5.
    EXPECT_TRUE(evaluateWithin(*expression, lineFeature({{{4096 + 100, 4096 - 150}, {4096 + 100, 4096 + 150}}}), tile));
    // Both ends inside, crossing the hole.
    EXPECT_FALSE(evaluateWithin(*expression, lineFeature({{{4096 - 100, 4096}, {4096 + 100, 4096}}}), tile));
    // Every part must be within.
    EXPECT_FALSE(evaluateWithin(
        *expression, lineFeature({{{4096 + 100, 4096 - 150}, {4096 + 100, 4096 + 150}}, {{0, 0}, {10, 10}}}), tile));
}

TEST(WithinExpression, PointsAcrossTheAntimeridianMoveIntoThePolygonsWorld) {
    // At zoom 0: lon 179.5 is x 8180, and the polygon reaches past 180 to x 8214.
    const auto expression = test::parseExpression(withinJson(
        R"({"type": "Polygon", "coordinates": [[[179.5, -5], [181.0, -5], [181.0, 5], [179.5, 5], [179.5, -5]]]})"));
    ASSERT_TRUE(expression);
    const CanonicalTileID tile{0, 0, 0};
    // x 10 moves to 8202, inside.
    EXPECT_TRUE(evaluateWithin(*expression, pointFeature({{10, 4096}}), tile));
    EXPECT_FALSE(evaluateWithin(*expression, pointFeature({{40, 4096}}), tile));
    EXPECT_TRUE(evaluateWithin(*expression, lineFeature({{{5, 4090}, {10, 4100}}}), tile));
}

TEST(WithinExpression, VerticesAtAPoleOrFarOffTheWorldKeepTheirSide) {
    // At zoom 0: lon 0 lat -30 is (4096, 4812), lon 0 lat 20 is (4096, 3631), lon -20 lat 0 is (3641, 4096).
    // Latitude -90 projects to an infinite y and longitude 1e300 to an infinite x: both lie beyond
    // every point of the world on their own side, not on the other.
    const CanonicalTileID tile{0, 0, 0};
    struct Case {
        const char* polygon;
        TilePoint point;
        bool within;
    } cases[] = {
        {"[[-10, -90], [10, -90], [10, 10], [-10, 10], [-10, -90]]", {4096, 4812}, true},
        {"[[-10, -90], [10, -90], [10, 10], [-10, 10], [-10, -90]]", {4096, 3631}, false},
        {"[[-10, -10], [1e300, -10], [1e300, 10], [-10, 10], [-10, -10]]", {4096, 4096}, true},
        {"[[-10, -10], [1e300, -10], [1e300, 10], [-10, 10], [-10, -10]]", {4096, 3631}, false},
        {"[[-1e300, -10], [10, -10], [10, 10], [-1e300, 10], [-1e300, -10]]", {3641, 4096}, true},
        // Past a pole: as at the pole, not on the other side of the world.
        {"[[-10, -100], [10, -100], [10, 10], [-10, 10], [-10, -100]]", {4096, 4812}, true},
        {"[[-10, -10], [10, -10], [10, 100], [-10, 100], [-10, -10]]", {4096, 3631}, true},
        {"[[-10, -10], [10, -10], [10, 100], [-10, 100], [-10, -10]]", {4096, 4812}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polygon);
        const auto expression = test::parseExpression(
            withinJson(std::string(R"({"type": "Polygon", "coordinates": [)") + c.polygon + "]}"));
        ASSERT_TRUE(expression);
        EXPECT_EQ(evaluateWithin(*expression, pointFeature({c.point}), tile), c.within);
    }
}

TEST(WithinExpression, HighZoomTileOffsetsAreExact) {
    // A small square near lon 100, lat 10 at zoom 22, where 8192 * x exceeds 32 bits.
    const auto expression = test::parseExpression(withinJson(
        R"({"type": "Polygon", "coordinates": [[[100.0, 10.0], [100.001, 10.0], [100.001, 10.001], [100.0, 10.001], [100.0, 10.0]]]})"));
    ASSERT_TRUE(expression);
    const double size = std::exp2(22) * 8192;
    const auto worldX = std::int64_t(size * (100.0005 + 180) / 360);
    const double latRad = 10.0005 * M_PI / 180;
    const auto worldY = std::int64_t(size * (0.5 - std::log(std::tan(M_PI / 4 + latRad / 2)) / (2 * M_PI)));
    const CanonicalTileID tile{22, std::uint32_t(worldX / 8192), std::uint32_t(worldY / 8192)};
    const auto local = TilePoint(std::int16_t(worldX % 8192), std::int16_t(worldY % 8192));
    EXPECT_TRUE(evaluateWithin(*expression, pointFeature({local}), tile));
    const CanonicalTileID neighbour{22, tile.x + 200, tile.y};
    EXPECT_FALSE(evaluateWithin(*expression, pointFeature({local}), neighbour));
}

TEST(WithinExpression, EvaluationEdgeCases) {
    const auto expression = test::parseExpression(withinJson(squareWithHole));
    ASSERT_TRUE(expression);
    const CanonicalTileID tile{0, 0, 0};
    const auto inside = pointFeature({{4096 + 100, 4096}});
    // No tile id: false without any message.
    {
        LogCapture log;
        const auto outcome = expression->evaluate(EvaluationContext(0, &inside));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome.value(), ExpressionValue(false));
        EXPECT_EQ(log.text(), "");
    }
    // A point feature without a part is not within, and nothing escapes.
    TestFeature empty;
    empty.type = FeatureGeometryType::Point;
    EXPECT_FALSE(evaluateWithin(*expression, empty, tile));
    // A polygon feature logs a warning.
    {
        LogCapture log;
        TestFeature polygon;
        polygon.type = FeatureGeometryType::Polygon;
        polygon.geometries = {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}};
        EXPECT_FALSE(evaluateWithin(*expression, polygon, tile));
        const auto lines = log.waitFor(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("WARNING"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("[General]: within expression currently only support Point/LineString geometry type."),
                  std::string::npos)
            << lines[0];
    }
    // An empty multi polygon is accepted and contains nothing.
    const auto none = test::parseExpression(withinJson(R"({"type": "MultiPolygon", "coordinates": []})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(evaluateWithin(*none, inside, tile));
}

// Polygons without a vertex have an empty box of extreme values: nothing is
// within them, also for points left of the tile (negative coordinates) and for
// lines without points, and no arithmetic on that box may overflow.
TEST(WithinExpression, ArgumentsWithoutVerticesContainNothing) {
    const CanonicalTileID tile(0, 0, 0);
    const TestFeature features[] = {
        pointFeature({{-5, 10}}), pointFeature({{4096, 4096}}), pointFeature({}), lineFeature({{{-5, 10}, {20, 30}}}),
        lineFeature({{}}),
    };
    for (const char* argument :
         {R"({"type": "Polygon", "coordinates": []})", R"({"type": "MultiPolygon", "coordinates": []})",
          R"({"type": "MultiPolygon", "coordinates": [[]]})"}) {
        SCOPED_TRACE(argument);
        const auto expression = test::parseExpression(withinJson(argument));
        ASSERT_TRUE(expression);
        for (const auto& feature : features)
            EXPECT_FALSE(evaluateWithin(*expression, feature, tile));
    }
    // A line without points inside real polygons: its empty box passes the strict test.
    const auto square = test::parseExpression(withinJson(squareWithHole));
    ASSERT_TRUE(square);
    EXPECT_TRUE(evaluateWithin(*square, lineFeature({{}}), tile));
}

TEST(WithinExpression, EqualsAndSerializes) {
    const auto a = test::parseExpression(withinJson(squareWithHole));
    const auto b = test::parseExpression(withinJson(squareWithHole));
    const auto c =
        test::parseExpression(withinJson(R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]})"));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
    const auto feature = test::parseExpression(withinJson(
        R"({"type": "Feature", "properties": {"n": 7, "big": 18446744073709551615, "d": 2.0},
            "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}})"));
    ASSERT_TRUE(feature);
    const FeatureValue serialized = feature->serialize();
    const auto& array = serialized.get<FeatureValueArray>();
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0], FeatureValue(std::string("within")));
    const auto& object = array[1].get<PropertyMap>();
    EXPECT_EQ(object.at("type"), FeatureValue(std::string("Feature")));
    const auto& properties = object.at("properties").get<PropertyMap>();
    EXPECT_EQ(properties.at("n"), FeatureValue(std::int64_t(7)));
    EXPECT_EQ(properties.at("big"), FeatureValue(std::uint64_t(18446744073709551615u)));
    EXPECT_EQ(properties.at("d"), FeatureValue(2.0));
}

}  // namespace
}  // namespace vdr::style
