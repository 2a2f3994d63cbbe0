/*
 * Checks the GeoJSON writer in three ways: exact text for small values, equality once the reader
 * has parsed what was written, and equality with a fixture on disk. A value becomes a RapidJSON
 * tree first and text second. The sample collection feeds both the round trip and the fixture
 * comparison, so a change to it also calls for a regenerated fixture. Each tree takes its memory
 * from a JsonDocument's allocator, so that document has to outlive the tree.
 */
#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/geo_json_writer.hpp>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace vdr;

namespace {

// The compact Writer puts no spaces between tokens, which the literal strings in the tests count
// on. The returned string is a copy, so it outlives the buffer.
std::string stringify(const JsonValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// The allocator belongs to a local document, so the tree has to become text before this returns;
// handing back the tree itself would leave it pointing at freed memory.
std::string written(const GeoJSONValue& value) {
    JsonDocument document;
    return stringify(geoJsonToJson(value, document.GetAllocator()));
}

using P = Point<double>;
// Both rings repeat their first point at the end, as GeoJSON asks of a closed ring. The square
// runs counter-clockwise and the hole, which lies inside it, runs clockwise.
const LinearRing<double> kSquare{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
const LinearRing<double> kHole{{1, 1}, {1, 2}, {2, 2}, {1, 1}};

// One feature of every geometry kind and every number kind, as written to
// the fixture that GDAL reads back.
GeoFeatureCollection sampleCollection() {
    // Non-negative integers are built as std::uint64_t and negative ones as std::int64_t, with one
    // fractional rank at the end, so the ids and ranks cover all three number kinds. The order
    // matters: the round trip test picks the last feature by its index, 8, for its quotes and its
    // two-byte UTF-8 letter.
    return {
        GeoFeature{GeoGeometry(P(13.4, 52.52)),
                   {{"name", FeatureValue("Berlin")}, {"rank", FeatureValue(std::uint64_t(1))}},
                   FeatureIdentifier(std::uint64_t(1))},
        GeoFeature{GeoGeometry(LineString<double>{{-1.5, 2.25}, {3, -4}, {5.125, 6}}),
                   {{"name", FeatureValue("line")}, {"rank", FeatureValue(std::uint64_t(2))}},
                   FeatureIdentifier(std::int64_t(-2))},
        GeoFeature{GeoGeometry(Polygon<double>{kSquare, kHole}),
                   {{"name", FeatureValue("square")}, {"rank", FeatureValue(std::uint64_t(3))}},
                   FeatureIdentifier(std::uint64_t(3))},
        GeoFeature{GeoGeometry(MultiPoint<double>{{1, 1}, {2, 2}}),
                   {{"name", FeatureValue("two points")}, {"rank", FeatureValue(std::uint64_t(4))}},
                   FeatureIdentifier(std::uint64_t(4))},
        GeoFeature{GeoGeometry(MultiLineString<double>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}),
                   {{"name", FeatureValue("two lines")}, {"rank", FeatureValue(std::uint64_t(5))}},
                   FeatureIdentifier(std::uint64_t(5))},
        GeoFeature{GeoGeometry(MultiPolygon<double>{{kSquare}, {kHole}}),
                   {{"name", FeatureValue("two polygons")}, {"rank", FeatureValue(std::uint64_t(6))}},
                   FeatureIdentifier(std::uint64_t(6))},
        GeoFeature{
            GeoGeometry(MultiGeometry<double>{GeoGeometry(P(7, 8)), GeoGeometry(LineString<double>{{7, 8}, {9, 10}})}),
            {{"name", FeatureValue("collection")}, {"rank", FeatureValue(std::uint64_t(7))}},
            FeatureIdentifier(std::uint64_t(7))},
        GeoFeature{GeoGeometry(),
                   {{"name", FeatureValue("no geometry")}, {"rank", FeatureValue(std::int64_t(-8))}},
                   FeatureIdentifier(std::uint64_t(8))},
        GeoFeature{GeoGeometry(P(0.1, -0.2)),
                   {{"name", FeatureValue("caf\xc3\xa9 \"quoted\"")}, {"rank", FeatureValue(9.75)}},
                   FeatureIdentifier(std::uint64_t(9))},
    };
}

// Reading and regenerating share this path, so a regenerated file is the one compared afterwards.
std::string fixturePath() {
    return std::string(VELDRA_FIXTURES) + "/core/geojson/written.geojson";
}

}  // namespace

// Comparing text rather than JSON values is what pins the member order, since RapidJSON ignores
// order when it compares objects. It also pins that whole coordinates keep their fraction: 1 is
// written as 1.0.
TEST(GeoJsonWriter, WritesMembersInOrder) {
    EXPECT_EQ(written(GeoGeometry()), "null");
    EXPECT_EQ(written(GeoGeometry(P(1, 2))), R"({"type":"Point","coordinates":[1.0,2.0]})");
    EXPECT_EQ(written(GeoGeometry(LineString<double>{{1, 2}, {3.5, -4}})),
              R"({"type":"LineString","coordinates":[[1.0,2.0],[3.5,-4.0]]})");
    // An empty geometry of a known type keeps its type and gets an empty array; only the geometry
    // without a type, above, becomes null.
    EXPECT_EQ(written(GeoGeometry(MultiPoint<double>{})), R"({"type":"MultiPoint","coordinates":[]})");
    EXPECT_EQ(written(GeoGeometry(Polygon<double>{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}})),
              R"({"type":"Polygon","coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]})");
    EXPECT_EQ(written(GeoGeometry(MultiLineString<double>{{{0, 0}, {1, 1}}})),
              R"({"type":"MultiLineString","coordinates":[[[0.0,0.0],[1.0,1.0]]]})");
    EXPECT_EQ(written(GeoGeometry(MultiPolygon<double>{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}})),
              R"({"type":"MultiPolygon","coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]]})");
    // A collection uses "geometries" instead of "coordinates", and an empty member keeps its place
    // as null rather than being dropped.
    EXPECT_EQ(written(GeoGeometry(MultiGeometry<double>{GeoGeometry(), GeoGeometry(P(1, 2))})),
              R"({"type":"GeometryCollection","geometries":[null,{"type":"Point","coordinates":[1.0,2.0]}]})");

    // A feature without an id has no "id" member at all, while a missing geometry and empty
    // properties are still written, as null and {}.
    EXPECT_EQ(written(GeoFeature{}), R"({"type":"Feature","geometry":null,"properties":{}})");
    EXPECT_EQ(
        written(GeoFeature{GeoGeometry(P(1, 2)), {{"k", FeatureValue("v")}}, FeatureIdentifier("x")}),
        R"({"type":"Feature","id":"x","geometry":{"type":"Point","coordinates":[1.0,2.0]},"properties":{"k":"v"}})");
    EXPECT_EQ(written(GeoFeatureCollection{GeoFeature{}}),
              R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":null,"properties":{}}]})");
    EXPECT_EQ(written(GeoFeatureCollection{}), R"({"type":"FeatureCollection","features":[]})");
}

TEST(GeoJsonWriter, KeepsNumberKinds) {
    // The kind has to survive in the text, because the text is all a reader gets: 7 as a double is
    // written 7.0, and as an integer 7. The last id is the largest 64-bit unsigned value; going
    // through a double would round it up to 18446744073709551616.
    const struct {
        FeatureIdentifier id;
        const char* text;
    } ids[] = {
        {FeatureIdentifier(std::uint64_t(7)), "7"},
        {FeatureIdentifier(std::int64_t(-7)), "-7"},
        {FeatureIdentifier(7.5), "7.5"},
        {FeatureIdentifier(7.0), "7.0"},
        {FeatureIdentifier(std::uint64_t(18446744073709551615ull)), "18446744073709551615"},
    };
    for (const auto& c : ids) {
        EXPECT_EQ(written(GeoFeature{{}, {}, c.id}),
                  std::string(R"({"type":"Feature","id":)") + c.text + R"(,"geometry":null,"properties":{}})");
    }
    JsonDocument document;
    // An array has a fixed order, unlike a property map, so one string can check every value kind
    // here, including an empty array and an empty map.
    const FeatureValue array(FeatureValueArray{FeatureValue(), FeatureValue(true), FeatureValue(std::uint64_t(3)),
                                               FeatureValue(std::int64_t(-3)), FeatureValue(3.0), FeatureValue("s"),
                                               FeatureValue(FeatureValueArray{}), FeatureValue(PropertyMap{})});
    EXPECT_EQ(stringify(featureValueToJson(array, document.GetAllocator())), R"([null,true,3,-3,3.0,"s",[],{}])");
}

TEST(GeoJsonWriter, OutputReadsBackEqual) {
    // Beyond the samples, these cover a negative integer nested in an array within a map, a
    // fractional negative id, and coordinates of very large and very small magnitude.
    const GeoJSONValue documents[] = {
        GeoJSONValue(sampleCollection()),
        GeoJSONValue(sampleCollection()[8]),
        GeoJSONValue(GeoFeature{
            GeoGeometry(),
            {{"nested",
              FeatureValue(PropertyMap{{"a", FeatureValue(FeatureValueArray{FeatureValue(std::int64_t(-1))})}})}},
            FeatureIdentifier(-0.5)}),
        GeoJSONValue(GeoGeometry(P(1e300, -1e-300))),
    };
    for (const auto& value : documents) {
        JsonDocument document;
        const JsonValue json = geoJsonToJson(value, document.GetAllocator());
        // This parses the tree directly, without text, so a failure here points at the conversion
        // or the reader and not at number formatting.
        EXPECT_EQ(parseGeoJson(json), value) << stringify(json);
        // And through text, so that nothing depends on the document in memory.
        JsonDocument reparsed;
        reparsed.Parse(stringify(json).c_str());
        EXPECT_EQ(parseGeoJson(reparsed), value);
    }
}

// The fixture is what GDAL reads back (see the README beside it); our writer
// must keep producing the same document.
TEST(GeoJsonWriter, MatchesTheFixtureGdalReads) {
    JsonDocument document;
    const JsonValue json = featureCollectionToJson(sampleCollection(), document.GetAllocator());
    // Setting the variable to anything, even an empty string, rewrites the fixture before the
    // comparison. Such a run compares the writer with its own fresh output, so differences from
    // the former fixture show up only in the changed file.
    if (std::getenv("VELDRA_REGENERATE_FIXTURES")) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
        json.Accept(writer);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is opened for reading below. Binary mode keeps the line ends the
        // same on every platform.
        std::ofstream(fixturePath(), std::ios::binary) << buffer.GetString() << '\n';
    }
    std::ifstream file(fixturePath(), std::ios::binary);
    ASSERT_TRUE(file.good()) << fixturePath();
    std::stringstream text;
    text << file.rdbuf();
    JsonDocument fixture;
    fixture.Parse(text.str().c_str());
    // A failed parse has to stop the test here, as the comparisons below need a complete document.
    ASSERT_FALSE(fixture.HasParseError());
    // Member order of properties is unspecified, so compare as JSON values.
    EXPECT_TRUE(fixture == json) << stringify(json);
    EXPECT_EQ(parseGeoJson(fixture), GeoJSONValue(sampleCollection()));
}
