/*
 * Checks the distance expression from its JSON text to the metres it answers. The usual path is
 * that distanceJson wraps a GeoJSON text, measure parses it and evaluates it against a hand-built
 * tile feature, and metres takes the number out of the outcome. Expected values come from
 * LocalRuler or from geometry that must give zero or infinity, so a test compares the result with
 * a value worked out beside it. The failure tests build DistanceExpression directly, because they
 * need geometries that the GeoJSON reader would refuse.
 */
#include "expression_test_util.hpp"

#include <support/log_capture.hpp>

#include <vdr/style/expression/distance.hpp>
#include <vdr/style/expression/distance_measure.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vdr::style {
namespace {

using vdr::test::LogCapture;

using test::TestFeature;

// The argument is pasted in as it stands, so it has to be valid JSON text already; a bare string
// would need its own quotes.
std::string distanceJson(const std::string& geometry) {
    return "[\"distance\", " + geometry + "]";
}

// Type and parts are set independently, which lets the failure test build features that do not fit
// together, such as a Point without a part or an Unknown type with coordinates. Coordinates are
// tile units, not degrees.
TestFeature feature(FeatureGeometryType type, GeometryCollection parts) {
    TestFeature f;
    f.type = type;
    f.geometries = std::move(parts);
    return f;
}

// Tile 0/0/0: x 4096, y 4096 is lon 0, lat 0; one unit is 360/8192 degrees of longitude.
const CanonicalTileID world{0, 0, 0};
// About 0.0439 degrees. It converts x differences in tile 0/0/0 exactly, but not y differences,
// since latitude is not linear in y under the Mercator projection.
constexpr double unitDegrees = 360.0 / 8192;

// The context takes the feature and the tile by address, so both must live until evaluate returns;
// the default tile is a namespace constant for that reason. A parse failure has already been
// recorded by parseExpression and comes back as an ordinary failure outcome.
EvaluationOutcome measure(const std::string& argument, const TestFeature& f, const CanonicalTileID& tile = world) {
    const auto expression = test::parseExpression(distanceJson(argument));
    if (!expression)
        return EvaluationFailure{"parse"};
    return expression->evaluate(EvaluationContext(0, &f, &tile));
}

// A failed outcome is recorded and turned into NaN. NaN fails each comparison the tests make with
// the result, so a failure cannot pass for a distance, and the value of a failed outcome is not
// touched, which would throw.
double metres(const EvaluationOutcome& outcome) {
    EXPECT_TRUE(outcome) << test::describe(outcome);
    return outcome ? outcome.value().get<double>() : std::nan("");
}

// One message serves both an unsupported feature type and an invalid geometry on either side.
// Tests put "failure " in front, because describe adds it.
const char* unusable = "distance expression currently only evaluates valid Point/LineString/Polygon geometries.";

// The number of errors is checked as well as the last message, because an argument can be refused
// with two errors or with none. An empty FeatureCollection is the silent case: no expression and
// no error.
TEST(DistanceExpression, ParseMessages) {
    const std::string format = "'distance' expression needs to be an array with format [\"distance\", GeoJSONObj].";
    const std::string type =
        "'distance' expression requires valid geojson object with valid geometry type: Point, LineString or Polygon.";
    struct Case {
        const char* json;
        std::string last;
        std::size_t count;
    } cases[] = {
        {R"(["distance"])", "'distance' expression requires one argument, but found 0 instead.", 1},
        {R"(["distance", {"type": "Point", "coordinates": [0, 0]}, {"type": "Point", "coordinates": [0, 0]}])",
         "'distance' expression requires one argument, but found 2 instead.", 1},
        {R"(["distance", "x"])", format, 1},
        {R"(["distance", {"type": "Nonsense"}])", format, 2},  // the reader's message first
        {R"(["distance", {"type": "GeometryCollection", "geometries": []}])", type, 1},
        {R"(["distance", {"type": "FeatureCollection", "features": []}])", "", 0},
    };
    for (const auto& c : cases) {
        // Each case gets a new parser, since errors collect in the parser and would spoil the next
        // count.
        ExpressionParser parser;
        EXPECT_FALSE(test::parseWith(parser, c.json)) << c.json;
        ASSERT_EQ(parser.getErrors().size(), c.count) << c.json << parser.joinedErrors();
        // With a count of zero there is no last error, and calling back on an empty list would be
        // undefined.
        if (c.count) {
            EXPECT_EQ(parser.getErrors().back().message, c.last) << c.json;
        }
    }
    // Here the parse function is called directly with a JSON object, which is not an array at all;
    // it must report the format message.
    ExpressionParser parser;
    EXPECT_FALSE(DistanceExpression::parse(conversion::makeJsonConvertible(test::parseJson("{}")), parser));
    EXPECT_EQ(parser.getErrors().at(0).message, format);
}

// The first feature holds an empty collection, which leaves an error in the parser, yet the second
// feature makes the parse succeed. A parser with errors therefore does not always mean a null
// expression.
TEST(DistanceExpression, ACollectionMeasuresToItsFirstUsableGeometry) {
    ExpressionParser parser;
    auto expression = test::parseWith(parser, R"(["distance", {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "GeometryCollection", "geometries": []}},
        {"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[1, -1], [1, 1]]}}]}])");
    ASSERT_TRUE(expression);
    EXPECT_EQ(parser.getErrors().size(), 1u);
    EXPECT_EQ(expression->getType(), type::Number);
    // The point is lon 0, lat 0 and the line runs along lon 1 from lat -1 to 1. The nearest point
    // of the line is (1, 0), exactly one degree of longitude away, so the answer is kx metres.
    const auto point = feature(FeatureGeometryType::Point, {{{4096, 4096}}});
    const CanonicalTileID tile = world;
    const double d = metres(expression->evaluate(EvaluationContext(0, &point, &tile)));
    EXPECT_NEAR(d, LocalRuler::forLatitude(0).kx, 1e-6);
    // A single empty entry says that the result cannot be listed in advance.
    ASSERT_EQ(expression->possibleOutputValues().size(), 1u);
    EXPECT_FALSE(expression->possibleOutputValues()[0]);
}

TEST(DistanceExpression, MeasuresEachFeatureKind) {
    const auto ruler = LocalRuler::forLatitude(0);
    const std::string polygon =
        R"({"type": "Polygon", "coordinates": [[[-1, -1], [1, -1], [1, 1], [-1, 1], [-1, -1]]]})";
    // A point 100 units east of lon 0 is ~4.39 degrees east.
    const auto eastPoint = feature(FeatureGeometryType::Point, {{{4196, 4096}}});
    // The polygon's east edge is at lon 1 and the point at 100 * 0.0439 = 4.39 degrees, which
    // leaves 3.39 degrees along the equator.
    EXPECT_NEAR(metres(measure(polygon, eastPoint)), (100 * unitDegrees - 1) * ruler.kx, 1e-3);
    EXPECT_EQ(metres(measure(polygon, feature(FeatureGeometryType::Point, {{{4096, 4096}}}))), 0.0);
    // On the polygon's edge.
    const auto edge = feature(FeatureGeometryType::Point, {{{4096, 4096}}});
    // The argument is a line along lon 0 and the point lies on it, so the distance must be exactly
    // zero, not merely small.
    EXPECT_EQ(metres(measure(R"({"type": "LineString", "coordinates": [[0, -1], [0, 1]]})", edge)), 0.0);
    // A line crossing the polygon, and a multi line feature whose second part is nearest.
    EXPECT_EQ(metres(measure(polygon, feature(FeatureGeometryType::LineString, {{{4000, 4096}, {4200, 4096}}}))), 0.0);
    // The first part is 204 units east of lon 0 and the second 100, so an answer taken from the
    // first part alone would be too large.
    const auto twoLines =
        feature(FeatureGeometryType::LineString, {{{4300, 4000}, {4300, 4200}}, {{4196, 4000}, {4196, 4200}}});
    // Each part's ruler is fitted at the latitude of its first point.
    const double firstLatitude = 360 / M_PI * std::atan(std::exp((180 - 4000 * unitDegrees) * M_PI / 180)) - 90;
    // Both parts start at y 4000, which is about 4.2 degrees north. Using the equator's ruler
    // instead would be wrong by about a kilometre here, far outside the tolerance.
    EXPECT_NEAR(metres(measure(polygon, twoLines)), (100 * unitDegrees - 1) * LocalRuler::forLatitude(firstLatitude).kx,
                1e-3);
    // A polygon feature against a point inside it, and against a distant point.
    const auto square =
        feature(FeatureGeometryType::Polygon, {{{4000, 4000}, {4200, 4000}, {4200, 4200}, {4000, 4200}, {4000, 4000}}});
    // The square spans 4000 to 4200 on both axes and so contains 4096, 4096, which is the
    // argument's point.
    EXPECT_EQ(metres(measure(R"({"type": "Point", "coordinates": [0, 0]})", square)), 0.0);
    // The square ends near 4.6 degrees east, leaving some 25 degrees, or about 2800 km. The bound
    // is loose and only shows that a far point is measured in metres.
    EXPECT_GT(metres(measure(R"({"type": "Point", "coordinates": [30, 0]})", square)), 2e6);
    // Nothing to measure against succeeds with infinity.
    const double inf = std::numeric_limits<double>::infinity();
    // An empty multi geometry is accepted and gives a number, unlike the empty MultiPoint in the
    // failure test, which makes the evaluation fail.
    EXPECT_EQ(metres(measure(R"({"type": "MultiLineString", "coordinates": []})", eastPoint)), inf);
    EXPECT_EQ(metres(measure(R"({"type": "MultiPolygon", "coordinates": []})", eastPoint)), inf);
}

TEST(DistanceExpression, AgreesWithTheGeodesicThroughTileGeometry) {
    // A point feature at zoom 14 near Berlin against a point 1.3 km away;
    // GeodSolve gives 1303.584 m between 13.4,52.5 and 13.41,52.51.
    const double size = 8192.0 * (1 << 14);
    // Position in units of the whole world at zoom 14, counted from the west edge; the tile number
    // and the offset inside the tile are both taken from it.
    const double wx = size * (13.4 + 180) / 360;
    const double lat = 52.5 * M_PI / 180;
    // Mercator y counted from the north edge, so it grows southwards as tile rows do.
    const double wy = size * (0.5 - std::log(std::tan(M_PI / 4 + lat / 2)) / (2 * M_PI));
    const CanonicalTileID tile{14, std::uint32_t(wx / 8192), std::uint32_t(wy / 8192)};
    // The offset is rounded to whole units because feature geometry holds integers; it lies
    // between 0 and 8192 and so fits 16 bits. The tolerance of 4 m is about 0.3 % of 1303.584.
    const auto f =
        feature(FeatureGeometryType::Point,
                {{{std::int16_t(std::lround(wx - 8192.0 * tile.x)), std::int16_t(std::lround(wy - 8192.0 * tile.y))}}});
    // A tile unit is about 0.2 m here; the ruler is within 0.3 %.
    EXPECT_NEAR(metres(measure(R"({"type": "Point", "coordinates": [13.41, 52.51]})", f, tile)), 1303.584, 4.0);
}

TEST(DistanceExpression, FailuresAndLogLines) {
    const auto point = feature(FeatureGeometryType::Point, {{{4096, 4096}}});
    const std::string argument = R"({"type": "Point", "coordinates": [0, 0]})";
    const auto expression = test::parseExpression(distanceJson(argument));
    ASSERT_TRUE(expression);
    // The context has a feature but no tile. Tile units have no place on the globe without one, so
    // the evaluation must fail.
    EXPECT_EQ(test::describe(expression->evaluate(EvaluationContext(0, &point))),
              "failure distance expression requirs valid feature and canonical information.");
    EXPECT_EQ(test::describe(measure(argument, feature(FeatureGeometryType::Unknown, {{{1, 1}}}))),
              std::string("failure ") + unusable);

    using G = GeoGeometry;
    const G origin = Point<double>(0, 0);
    // The log text is what follows the "[Style]: " prefix. Either side may be the invalid one: the
    // first five rows have a bad argument, the last two a bad feature.
    struct Case {
        G argument;
        TestFeature feature;
        const char* log;
    } cases[] = {
        // Accepted by the expression (the GeoJSON reader refuses short rings
        // itself), reported at every evaluation.
        {Polygon<double>{{{0, 0}, {1, 1}}}, point, "Invalid Polygon with ring having fewer than 3 geometry points"},
        {Polygon<double>{}, point, "Invalid Polygon with empty rings"},
        {LineString<double>{{0, 0}}, point, "Invalid LineString with fewer than 2 geometry points"},
        {MultiPoint<double>{}, point, "Invalid MultiPoint with empty geometry points"},
        {MultiLineString<double>{{{0, 0}, {1, 1}}, {{0, 0}}}, point,
         "Invalid LineString with fewer than 2 geometry points"},
        {origin, feature(FeatureGeometryType::LineString, {{{1, 1}}}),
         "Invalid LineString with fewer than 2 geometry points"},
        // A point feature without a part is an empty point set.
        {origin, feature(FeatureGeometryType::Point, {}), "Invalid MultiPoint with empty geometry points"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        LogCapture log;
        // The geometry is given twice, once as the GeoJSON source and once as the geometry to
        // measure, which goes round the parser and its checks.
        const DistanceExpression expression{GeoJSONValue(c.argument), c.argument};
        const CanonicalTileID tile = world;
        for (int repeat = 0; repeat < 2; ++repeat)
            EXPECT_EQ(test::describe(expression.evaluate(EvaluationContext(0, &c.feature, &tile))),
                      std::string("failure ") + unusable);
        const auto lines = log.waitFor(2);
        // This has to be an assertion that stops the test, as both lines are indexed below.
        ASSERT_EQ(lines.size(), 2u);  // logged again at every evaluation
        EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::string("[Style]: ") + c.log), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0], lines[1]);
    }
}

// Equality and serialization work on the GeoJSON the author of a style wrote, not only on the
// geometry measured, so a Feature and its bare Point differ.
TEST(DistanceExpression, EqualsAndSerializes) {
    const std::string argument = R"({"type": "Feature", "properties": {"n": 3, "s": "x"},
        "geometry": {"type": "Point", "coordinates": [1, 2]}})";
    const auto a = test::parseExpression(distanceJson(argument));
    const auto b = test::parseExpression(distanceJson(argument));
    const auto c = test::parseExpression(distanceJson(R"({"type": "Point", "coordinates": [1, 2]})"));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);  // same geometry, different source
    EXPECT_EQ(test::stringify(a->serialize()).find(R"(["distance",{)"), 0u);
    // The serialized value is kept in a local because object refers into it; taking the reference
    // from a temporary would leave it dangling.
    const FeatureValue serialized = a->serialize();
    const auto& object = serialized.get<FeatureValueArray>()[1].get<PropertyMap>();
    EXPECT_EQ(object.at("type"), FeatureValue(std::string("Feature")));
    // The property must come back as an integer, not as the double 3.0.
    EXPECT_EQ(object.at("properties").get<PropertyMap>().at("n"), FeatureValue(std::int64_t(3)));
}

}  // namespace
}  // namespace vdr::style
