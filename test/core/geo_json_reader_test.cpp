/*
 * Runs JSON text through RapidJSON and the GeoJSON reader, then checks either the value built or
 * the exact message of the refusal. Small helpers splice fragments into a document, parse it and
 * hand back the result, while readError() turns an exception into text that tables can compare.
 * Results are compared as variants, so an integer of the wrong type fails even if its number is
 * right. The nesting tests generate their input from maximumGeoJsonDepth and so follow that limit
 * when it changes.
 */
#include <vdr/util/geo_json_reader.hpp>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace vdr;

namespace {

// A syntax error is recorded as a failure but does not stop the test, so the text is printed to
// show which input was malformed.
JsonDocument parseJson(const std::string& text) {
    JsonDocument document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Returns a marker when nothing is thrown, so a document that is wrongly accepted shows up as a
// plain mismatch of messages. Exceptions not derived from std::runtime_error pass through and fail
// the test.
std::string readError(const std::string& text) {
    const JsonDocument document = parseJson(text);
    try {
        parseGeoJson(document);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The parsed document is a temporary that is gone once this returns, so the result must own its
// strings and not point into the JSON.
GeoJSONValue read(const std::string& text) {
    return parseGeoJson(parseJson(text));
}

// Takes a bare geometry and, unlike read(), accepts a JSON null, which gives the empty geometry.
GeoGeometry readGeometry(const std::string& text) {
    return parseGeoJsonGeometry(parseJson(text));
}

// The coordinates are pasted in as raw JSON, which lets callers pass wrong types such as {} or
// ["1",2].
std::string point(const std::string& coordinates) {
    return R"({"type":"Point","coordinates":)" + coordinates + "}";
}

std::string geometry(const std::string& type, const std::string& coordinates) {
    return R"({"type":")" + type + R"(","coordinates":)" + coordinates + "}";
}

// The members must be empty or begin with a comma, because they follow the geometry directly:
// ,"id":7 gives {"type":"Feature","geometry":null,"id":7}.
std::string feature(const std::string& members) {
    return R"({"type":"Feature","geometry":null)" + members + "}";
}

// A ring of the smallest accepted size, four positions, with the first repeated as the last.
const std::string kRing = "[[0,0],[1,0],[1,1],[0,0]]";
// Expected for a LineString and for each line in a MultiLineString, including an empty one, which
// has zero points.
const std::string kLineMessage = "A line string must have two or more coordinate points.";
// Expected when something other than an array stands where a ring belongs: the 5 in polygon
// coordinates [5], or the 1 in multipolygon coordinates [[1,2]].
const std::string kRingNotArray = "Coordinates must be an array of arrays, each describing a polygon.";
// Coordinates nested one level too shallow end here as well. In polygon coordinates [[0,0]] the
// ring is [0,0], whose two entries are fewer than four, and the count is tested before the entries
// are looked at.
const std::string kFourPoints =
    "Polygon must be described by 4 or more coordinate points. Improper nesting can also lead to this error. Double "
    "check that the coordinates are properly nested and there are 4 or more coordinates.";
// Expected when an entry of a MultiLineString is not an array, like the 5 in [[[1,2],[3,4]],5].
const std::string kNested =
    "coordinates must be an array of points describing linestring or an array of arrays describing polygons and line "
    "strings.";

}  // namespace

TEST(GeoJsonReader, RefusesBadInputWithItsMessage) {
    // Some rows hold two faults, and their message fixes which check comes first. {"type":5} fails
    // for its absent coordinates; once coordinates are given, the same type is refused as not
    // implemented. Reordering the reader's checks therefore breaks rows here even if all the input
    // is still refused.
    const struct {
        std::string json;
        // Compared in full, punctuation included. Rows where the short position [0] comes before a
        // ring that is too small expect the ring's message, so the ring sizes of a whole polygon
        // or multipolygon must be tested before any position is read.
        std::string message;
    } cases[] = {
        // documents
        {"null", "GeoJSON must be an object"},
        {"[]", "GeoJSON must be an object"},
        {R"({"features":[]})", "GeoJSON must have a type property"},
        {R"({"type":"FeatureCollection"})", "FeatureCollection must have features property"},
        {R"({"type":"FeatureCollection","features":{}})", "FeatureCollection features property must be an array"},
        {R"({"type":"FeatureCollection","features":[null]})", "Feature must be an object"},
        {R"({"type":"FeatureCollection","features":[{"geometry":null}]})", "Feature must have a type property"},
        {R"({"type":"FeatureCollection","features":[{"type":"feature","geometry":null}]})",
         "Feature type must be Feature"},
        {R"({"type":"FeatureCollection","features":[{"type":1,"geometry":null}]})", "Feature type must be Feature"},
        // features
        {R"({"type":"Feature"})", "Feature must have a geometry property"},
        {R"({"type":"Feature","geometry":5})", "Geometry must be an object"},
        {feature(R"(,"id":null)"), "Feature id must be a string or number"},
        {feature(R"(,"id":true)"), "Feature id must be a string or number"},
        {feature(R"(,"id":[1])"), "Feature id must be a string or number"},
        {feature(R"(,"properties":[])"), "properties must be an object"},
        {feature(R"(,"properties":"a")"), "properties must be an object"},
        // geometries
        {R"({"type":"Feature","geometry":{"coordinates":[1,2]}})", "Geometry must have a type property"},
        {R"({"type":"GeometryCollection"})", "GeometryCollection must have a geometries property"},
        {R"({"type":"GeometryCollection","geometries":{}})", "GeometryCollection geometries property must be an array"},
        {R"({"type":"GeometryCollection","geometries":[7]})", "Geometry must be an object"},
        {R"({"type":"Point"})", "Point geometry must have a coordinates property"},
        {R"({"type":"Polygon","coordinates":null})", "coordinates property must be an array"},
        {point("{}"), "coordinates property must be an array"},
        {point("[1]"), "coordinates array must have at least 2 numbers"},
        {point("[]"), "coordinates array must have at least 2 numbers"},
        {geometry("Circle", "[]"), "Circle not yet implemented"},
        {geometry("point", "[1,2]"), "point not yet implemented"},
        {R"({"type":5,"coordinates":[]})", "5 not yet implemented"},
        {R"({"type":5})", "5 geometry must have a coordinates property"},
        // positions
        {geometry("MultiPoint", "[[1,2],3]"), "coordinates must be an array."},
        {geometry("MultiPoint", "[[1,2],[3]]"), "coordinates array must have at least 2 numbers"},
        // a non-number coordinate is refused, never read as some number
        {point(R"(["1",2])"), "coordinates must be numbers"},
        {point("[1,null]"), "coordinates must be numbers"},
        {point("[[1],2]"), "coordinates must be numbers"},
        {geometry("LineString", R"([[0,0],[1,{}]])"), "coordinates must be numbers"},
        // line strings
        {geometry("LineString", "[[1,2]]"), kLineMessage},
        {geometry("LineString", "[]"), kLineMessage},
        {geometry("LineString", "[[1,2],5]"), "coordinates must be an array."},
        {geometry("MultiLineString", "[[[1,2],[3,4]],[[1,2]]]"), kLineMessage},
        {geometry("MultiLineString", "[[[1,2],[3,4]],5]"), kNested},
        // every line is tested before any is read
        {geometry("MultiLineString", "[[[1],[3,4]],[[1,2]]]"), kLineMessage},
        // polygons
        {geometry("Polygon", "[[[0,0],[1,0],[0,0]]]"), kFourPoints},
        {geometry("Polygon", "[5]"), kRingNotArray},
        {geometry("Polygon", "[[0,0]]"), kFourPoints},
        {geometry("Polygon", "[[[0,0],[1,0],[1,1],[0]]]"), "coordinates array must have at least 2 numbers"},
        {geometry("Polygon", "[[[0,0],[1,0],[1,1],[0]],[[0,0]]]"), kFourPoints},
        {geometry("MultiPolygon", "[5]"), "Coordinates must be nested more deeply."},
        {geometry("MultiPolygon", "[[1,2]]"), kRingNotArray},
        {geometry("MultiPolygon", "[[[1,2]]]"), kFourPoints},
        {geometry("MultiPolygon", "[[" + kRing + "],[[[1,2]]]]"), kFourPoints},
        {geometry("MultiPolygon", "[[[[0,0],[1,0],[1,1],[0]]],[[[1,2]]]]"), kFourPoints},
        {geometry("MultiPolygon", "[[[[0,0],[1,0],[1,1],[0]]]]"), "coordinates array must have at least 2 numbers"},
    };
    for (const auto& c : cases) {
        // A failed row does not end the loop, and printing the JSON tells which row it was.
        EXPECT_EQ(readError(c.json), c.message) << c.json;
    }
}

TEST(GeoJsonReader, ReadsEveryGeometryKind) {
    using P = Point<double>;
    // Numbers after the second are accepted and dropped, so [1,2,3] reads as the point (1, 2).
    EXPECT_EQ(readGeometry(point("[1,2,3]")), GeoGeometry(P(1, 2)));
    EXPECT_EQ(readGeometry(point("[-1.5e2,2.25]")), GeoGeometry(P(-150, 2.25)));
    // The largest unsigned and the smallest signed 64-bit integers, to show that whole numbers of
    // either type become doubles. The first has no exact double and rounds to
    // 18446744073709551616, as does the literal it is compared with.
    EXPECT_EQ(readGeometry(point("[18446744073709551615,-9223372036854775808]")),
              GeoGeometry(P(18446744073709551615.0, -9223372036854775808.0)));
    EXPECT_EQ(readGeometry(geometry("LineString", "[[1,2],[3,4]]")), GeoGeometry(LineString<double>{{1, 2}, {3, 4}}));
    // The coordinates are the same text as for the line string above, so the type member alone
    // decides the alternative.
    EXPECT_EQ(readGeometry(geometry("MultiPoint", "[[1,2],[3,4]]")), GeoGeometry(MultiPoint<double>{{1, 2}, {3, 4}}));
    EXPECT_EQ(readGeometry(geometry("MultiLineString", "[[[1,2],[3,4]],[[5,6],[7,8]]]")),
              GeoGeometry(MultiLineString<double>{{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}));
    // Rings stay as given: not closed, reoriented or deduplicated.
    const LinearRing<double> open{{0, 0}, {0, 1}, {1, 1}, {1, 1}};
    const LinearRing<double> ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
    // The first ring starts at (0,0), ends at (1,1) and holds (1,1) twice. It is accepted because
    // it has four positions, and it must come back unchanged.
    EXPECT_EQ(readGeometry(geometry("Polygon", "[[[0,0],[0,1],[1,1],[1,1]]," + kRing + "]")),
              GeoGeometry(Polygon<double>{open, ring}));
    EXPECT_EQ(readGeometry(geometry("MultiPolygon", "[[" + kRing + "],[" + kRing + "," + kRing + "]]")),
              GeoGeometry(MultiPolygon<double>{{ring}, {ring, ring}}));
    // A null entry becomes an empty geometry and keeps its place, so the point stays at index 1.
    EXPECT_EQ(readGeometry(R"({"type":"GeometryCollection","geometries":[null,)" + point("[1,2]") + "]}"),
              GeoGeometry(MultiGeometry<double>{GeoGeometry(), GeoGeometry(P(1, 2))}));
    EXPECT_EQ(readGeometry("null"), GeoGeometry());
    // Members not named are ignored; the first "type" of repeated ones counts.
    EXPECT_EQ(readGeometry(R"({"bbox":[0,0,1,1],"type":"Point","type":"Circle","coordinates":[1,2],"x":{}})"),
              GeoGeometry(P(1, 2)));
}

// The minimum sizes apply to a single line or ring, not to the list that holds them. That is why
// [] is refused for a LineString but gives a Polygon without rings.
TEST(GeoJsonReader, EmptyCoordinatesGiveEmptyShapes) {
    EXPECT_EQ(readGeometry(geometry("MultiPoint", "[]")), GeoGeometry(MultiPoint<double>{}));
    EXPECT_EQ(readGeometry(geometry("Polygon", "[]")), GeoGeometry(Polygon<double>{}));
    EXPECT_EQ(readGeometry(geometry("MultiLineString", "[]")), GeoGeometry(MultiLineString<double>{}));
    EXPECT_EQ(readGeometry(geometry("MultiPolygon", "[]")), GeoGeometry(MultiPolygon<double>{}));
    EXPECT_EQ(readGeometry(R"({"type":"GeometryCollection","geometries":[]})"), GeoGeometry(MultiGeometry<double>{}));
}

TEST(GeoJsonReader, IdentifiersFollowTheNumberRule) {
    // Whole numbers from 0 to 18446744073709551615 become unsigned and negative ones down to
    // -9223372036854775808 become signed; one step beyond either end gives a double. A decimal
    // point or an exponent also gives a double, even for whole values: 7.0 and 1e3 are not
    // integers here.
    const struct {
        // Raw JSON text, quotes included, which is how the string "7" differs from the number 7.
        std::string id;
        FeatureIdentifier expected;
    } cases[] = {
        {"7", FeatureIdentifier(std::uint64_t(7))},
        {"0", FeatureIdentifier(std::uint64_t(0))},
        {"-7", FeatureIdentifier(std::int64_t(-7))},
        {"7.5", FeatureIdentifier(7.5)},
        {"7.0", FeatureIdentifier(7.0)},
        {"1e3", FeatureIdentifier(1000.0)},
        {"18446744073709551615", FeatureIdentifier(std::uint64_t(18446744073709551615ull))},
        {"18446744073709551616", FeatureIdentifier(18446744073709551616.0)},
        {"-9223372036854775808", FeatureIdentifier(std::int64_t(INT64_MIN))},
        {"-9223372036854775809", FeatureIdentifier(-9223372036854775809.0)},
        {R"("abc")", FeatureIdentifier("abc")},
        {R"("7")", FeatureIdentifier("7")},
    };
    for (const auto& c : cases) {
        const GeoJSONValue value = read(feature(R"(,"id":)" + c.id));
        // Ends the test on a wrong kind, since get() below would throw.
        ASSERT_TRUE(value.is<GeoFeature>());
        // Refers into the value above, which is why that is a named variable and not a temporary.
        const FeatureIdentifier& id = value.get<GeoFeature>().id;
        // The index of the alternative is compared separately, so a failure tells a wrong type
        // from a wrong number.
        EXPECT_EQ(id.which(), c.expected.which()) << c.id;
        EXPECT_EQ(id, c.expected) << c.id;
    }
    // Leaving the id out is allowed and gives the null alternative, whereas an explicit null id is
    // refused.
    EXPECT_TRUE(read(feature("")).get<GeoFeature>().id.is<NullValue>());
}

TEST(GeoJsonReader, ReadsPropertiesAndValues) {
    const GeoFeature f = read(feature(R"(,"properties":{
        "a":1,"a":2,"n":null,"t":true,"f":false,"s":"x\u00e9","u":5,"i":-5,"d":5.0,"e":1e3,
        "arr":[1,-1,1.5,"y",[null]],"o":{"k":"first","k":"second","m":{}}})"))
                             .get<GeoFeature>();
    // The first of two equal keys wins, in the properties and in nested objects alike: a is 1 and
    // not 2, k is "first". Nulls stay as entries, both under n and inside the inner array.
    const PropertyMap expected{
        {"a", FeatureValue(std::uint64_t(1))},
        {"n", FeatureValue()},
        {"t", FeatureValue(true)},
        {"f", FeatureValue(false)},
        {"s", FeatureValue("x\xc3\xa9")},
        {"u", FeatureValue(std::uint64_t(5))},
        {"i", FeatureValue(std::int64_t(-5))},
        {"d", FeatureValue(5.0)},
        {"e", FeatureValue(1000.0)},
        {"arr", FeatureValue(FeatureValueArray{FeatureValue(std::uint64_t(1)), FeatureValue(std::int64_t(-1)),
                                               FeatureValue(1.5), FeatureValue("y"),
                                               FeatureValue(FeatureValueArray{FeatureValue()})})},
        {"o", FeatureValue(PropertyMap{{"k", FeatureValue("first")}, {"m", FeatureValue(PropertyMap{})}})},
    };
    EXPECT_EQ(f.properties, expected);
    // Checks the stored types directly, because the map comparison would still pass if both sides
    // had picked the same wrong alternative.
    EXPECT_TRUE(f.properties.at("u").is<std::uint64_t>());
    EXPECT_TRUE(f.properties.at("i").is<std::int64_t>());
    EXPECT_TRUE(f.properties.at("d").is<double>());

    // A null and an absent properties member both give an empty map, although an array or a string
    // there is refused.
    EXPECT_TRUE(read(feature(R"(,"properties":null)")).get<GeoFeature>().properties.empty());
    EXPECT_TRUE(read(feature("")).get<GeoFeature>().properties.empty());
    EXPECT_EQ(parseGeoJsonValue(parseJson("[1,{}]")),
              FeatureValue(FeatureValueArray{FeatureValue(std::uint64_t(1)), FeatureValue(PropertyMap{})}));
}

// An integer that both integer types hold takes the one the order names, in
// arrays and objects too; one that only one type holds keeps it.
TEST(GeoJsonReader, IntegerOrderDecidesTheTypeOfIntegersBothTypesHold) {
    // The order is given once for the whole text, so nested integers get the right type only if
    // the reader passes it down through arrays and objects.
    const auto parse = [](const char* json, JsonIntegerOrder order) {
        return parseGeoJsonValue(parseJson(json), order);
    };
    using U = std::uint64_t;
    using I = std::int64_t;
    // Just 7 and the nested row differ between the columns. -7 does not fit the unsigned type,
    // 18446744073709551615 is above the signed maximum of 9223372036854775807, and 1.5 is no
    // integer, so the order has no say in those.
    const struct {
        const char* json;
        FeatureValue unsignedFirst;
        FeatureValue signedFirst;
    } cases[] = {
        {"7", FeatureValue(U(7)), FeatureValue(I(7))},
        {"-7", FeatureValue(I(-7)), FeatureValue(I(-7))},
        {"18446744073709551615", FeatureValue(U(18446744073709551615ULL)), FeatureValue(U(18446744073709551615ULL))},
        {"1.5", FeatureValue(1.5), FeatureValue(1.5)},
        {R"([1,{"k":2}])",
         FeatureValue(FeatureValueArray{FeatureValue(U(1)), FeatureValue(PropertyMap{{"k", FeatureValue(U(2))}})}),
         FeatureValue(FeatureValueArray{FeatureValue(I(1)), FeatureValue(PropertyMap{{"k", FeatureValue(I(2))}})})},
    };
    for (const auto& c : cases) {
        const auto unsignedFirst = parse(c.json, JsonIntegerOrder::UnsignedFirst);
        const auto signedFirst = parse(c.json, JsonIntegerOrder::SignedFirst);
        EXPECT_EQ(unsignedFirst, c.unsignedFirst) << c.json;
        EXPECT_EQ(signedFirst, c.signedFirst) << c.json;
        // Compares two answers instead of expecting true, so rows that hold a double, an array or
        // a signed number pass with false on both sides.
        EXPECT_EQ(unsignedFirst.is<U>(), c.unsignedFirst.is<U>()) << c.json;
        EXPECT_EQ(signedFirst.is<I>(), c.signedFirst.is<I>()) << c.json;
    }
    EXPECT_TRUE(parseGeoJsonValue(parseJson("3")).is<U>()) << "unsigned first by default";
}

TEST(GeoJsonReader, ReadsDocumentsOfEachKind) {
    const GeoJSONValue collection = read(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"id":"a"},
        {"type":"Feature","geometry":null,"properties":{"k":1}}]})");
    ASSERT_TRUE(collection.is<GeoFeatureCollection>());
    // Features keep their input order. The first has no properties member and gets an empty map;
    // the second has no id and gets the null identifier.
    const GeoFeatureCollection expected{
        GeoFeature{GeoGeometry(Point<double>(1, 2)), {}, FeatureIdentifier("a")},
        GeoFeature{GeoGeometry(), {{"k", FeatureValue(std::uint64_t(1))}}, FeatureIdentifier()},
    };
    EXPECT_EQ(collection.get<GeoFeatureCollection>(), expected);
    EXPECT_EQ(read(R"({"type":"FeatureCollection","features":[]})"), GeoJSONValue(GeoFeatureCollection{}));

    const GeoJSONValue one = read(feature(""));
    ASSERT_TRUE(one.is<GeoFeature>());
    // A feature with a null geometry is kept and holds the empty geometry.
    EXPECT_TRUE(one.get<GeoFeature>().geometry.is<EmptyGeometry>());

    // A bare geometry is a complete document and is returned as a geometry, not wrapped in a
    // feature.
    EXPECT_EQ(read(point("[3,4]")), GeoJSONValue(GeoGeometry(Point<double>(3, 4))));
    // Only a document's members can be null: a geometry alone may be, a document may not.
    EXPECT_THROW(read("null"), std::runtime_error);
}

namespace {

// Wraps one point in the given number of collections, each with a single entry. Zero levels give
// the bare point, and two levels give a collection that holds a collection that holds the point.
std::string nestedCollections(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += R"({"type":"GeometryCollection","geometries":[)";
    text += point("[1,2]");
    for (std::size_t i = 0; i < levels; ++i)
        text += "]}";
    return text;
}

// Depth of nested geometry collections in a read geometry.
std::size_t collectionDepth(const GeoGeometry& g) {
    std::size_t depth = 0;
    const GeoGeometry* current = &g;
    // Walks down in a loop, without recursion, until the current geometry is no collection. For
    // three levels around a point it steps three times, finds the point and returns 3.
    while (const auto* collection = current->getIf<MultiGeometry<double>>()) {
        ++depth;
        // Follows the first entry, which must exist, since front() on an empty vector is
        // undefined. nestedCollections() meets this with one entry per level.
        current = &collection->front();
    }
    return depth;
}

}  // namespace

// Reading recurses once per level: past the limit the reader refuses instead
// of running out of stack, whatever nests (collections or property values).
TEST(GeoJsonReader, NestingIsBounded) {
    // The limit itself is still accepted, and the innermost point does not count as a level.
    // Comparing the depth also shows that no level was lost on the way.
    EXPECT_EQ(collectionDepth(readGeometry(nestedCollections(maximumGeoJsonDepth))), maximumGeoJsonDepth);
    const std::string refused = "GeoJSON nests deeper than " + std::to_string(maximumGeoJsonDepth) + " levels";
    // One collection more is enough to be refused, which together with the check above fixes the
    // exact boundary.
    EXPECT_EQ(readError(nestedCollections(maximumGeoJsonDepth + 1)), refused);
    // The arrays exceed the limit by themselves, so the refusal does not depend on whether the
    // properties object around them counts as a level.
    const std::string arrays = std::string(maximumGeoJsonDepth + 1, '[') + std::string(maximumGeoJsonDepth + 1, ']');
    EXPECT_EQ(readError(R"({"type":"Feature","geometry":null,"properties":{"a":)" + arrays + "}}"), refused);
    // The count starts afresh after a refusal.
    EXPECT_EQ(collectionDepth(readGeometry(nestedCollections(3))), 3u);
}
