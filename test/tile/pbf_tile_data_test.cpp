/*
 * Checks how vector tile bytes become layers, features, properties and geometry. Work is done on
 * request: a layer is looked up by name, and a feature decodes its properties and geometry when
 * asked and then keeps them. Coordinates are scaled from the layer's extent to 8192, so an extent
 * of 4096 doubles them. Errors take different routes: missing fields and bad tags throw, a
 * geometry that is invalid or too costly is logged and comes back empty, and truncated bytes throw
 * the reader's exception. Inputs are fixture files or messages assembled here byte by byte.
 */
#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/tile/pbf_tile_data.hpp>

#include <support/log_capture.hpp>
#include <support/protobuf_writer.hpp>
#include <support/thread_allocations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;
using vdr::test::LogCapture;

namespace {

// Opened as binary so that no byte is translated on the way in. If the file is missing, the
// expectation is recorded as failed and an empty string is returned, so the test goes on with a
// tile that has no layers.
std::shared_ptr<const std::string> readFixture(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/tile/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// std::out_of_range is a logic error and not a runtime error, so it needs its own handler; its
// text depends on the standard library, hence the fixed answer. Reader exceptions belong to
// neither type and pass through, which is why tests for them use EXPECT_THROW.
template <typename F>
std::string runtimeError(F&& f) {
    try {
        f();
    } catch (const std::out_of_range&) {
        return "out of range";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "none";
}

// Returns a copy on purpose: the feature is a temporary, and a reference to the geometry it keeps
// would dangle once this returns.
GeometryCollection geometryOf(const TileDataLayer& layer, std::size_t index) {
    return layer.getFeature(index)->getGeometries();
}

// Each test builds its own tile from the file, so nothing decoded or cached in one test can help
// another.
class EdgeCases : public ::testing::Test {
protected:
    PbfTileData tile{readFixture("edge_cases.mvt")};
};

}  // namespace

TEST_F(EdgeCases, LayersByName) {
    EXPECT_EQ(tile.getLayer("nonexistent"), nullptr);
    auto geometry = tile.getLayer("geometry");
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->getName(), "geometry");
    EXPECT_EQ(geometry->featureCount(), 9u);
    // Nine features make 0 to 8 the valid indices, so 9 is the first that must fail.
    EXPECT_THROW(geometry->getFeature(9), std::out_of_range);
    // The first layer of a name wins.
    EXPECT_EQ(tile.getLayer("duplicate")->featureCount(), 1u);
    // A layer without a version fails only when it is asked for; the others in this tile stay
    // readable. A layer without a name is worse, see LayerWithoutNameSpoilsTheWholeTile.
    EXPECT_EQ(runtimeError([&] { tile.getLayer("noversion"); }), "missing required field: version ");
}

TEST_F(EdgeCases, LayerOutlivesTheTileData) {
    // Declared outside the block so that it survives the clone it came from. It must still be able
    // to decode its feature afterwards.
    std::unique_ptr<TileDataLayer> layer;
    {
        auto clone = tile.clone();
        layer = clone->getLayer("fullextent");
    }
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(geometryOf(*layer, 0), (GeometryCollection{{{100, 200}}}));
}

TEST_F(EdgeCases, Properties) {
    auto layer = tile.getLayer("properties");
    ASSERT_NE(layer, nullptr);
    auto feature = layer->getFeature(0);
    EXPECT_EQ(feature->getID(), FeatureIdentifier(std::uint64_t(42)));
    EXPECT_EQ(layer->getFeature(1)->getID(), FeatureIdentifier());
    // Keys: name height kind name. Pairs: name=first, height=12.5, kind=(string, then double 2.0),
    // name (second key slot)=second.
    EXPECT_EQ(feature->getValue("name"), FeatureValue(std::string("first")));
    EXPECT_EQ(feature->getValue("height"), FeatureValue(12.5));
    EXPECT_EQ(feature->getValue("missing"), std::nullopt);
    const PropertyMap& properties = feature->getProperties();
    // The same address twice shows that the map is built once and then kept.
    EXPECT_EQ(&properties, &feature->getProperties());
    // This value message holds a string and then a double, and the later field decides.
    EXPECT_EQ(feature->getValue("kind"), FeatureValue(2.0));
    // The repeated "name" key is a pair of its own; the first pair of a key wins.
    EXPECT_EQ(properties, (PropertyMap{{"name", std::string("first")}, {"height", 12.5}, {"kind", 2.0}}));

    // Every kind of value message.
    auto kinds = layer->getFeature(1);
    EXPECT_EQ(kinds->getValue("kind"), FeatureValue(std::uint64_t(7)));
    EXPECT_EQ(kinds->getValue("height"), FeatureValue(std::int64_t(-9)));
    EXPECT_EQ(kinds->getValue("name"), FeatureValue(std::int64_t(-3)));
    EXPECT_EQ(kinds->getProperties().at("kind"), FeatureValue(std::uint64_t(7)));
    auto bools = layer->getFeature(2);
    EXPECT_EQ(bools->getValue("name"), FeatureValue(true));
    // A value without known fields is null: no value, but kept in the map.
    EXPECT_EQ(bools->getValue("height"), std::nullopt);
    EXPECT_EQ(bools->getProperties().at("height"), FeatureValue());
}

TEST_F(EdgeCases, InPlaceLookupsSeeWhatCopiesSee) {
    auto layer = tile.getLayer("properties");
    ASSERT_NE(layer, nullptr);
    // Only the first three features have well-formed tags; looking up keys in the later ones can
    // throw.
    for (std::size_t i = 0; i < 3; ++i) {
        auto feature = layer->getFeature(i);
        for (const char* key : {"name", "height", "kind", "missing"}) {
            const auto copy = feature->getValue(key);
            const FeatureValue* inPlace = feature->findValue(key);
            // A null pointer and an empty optional must coincide, also for "height" of feature 2,
            // where the pair exists but its value is null.
            ASSERT_EQ(inPlace != nullptr, copy.has_value()) << i << " " << key;
            if (copy) {
                EXPECT_EQ(*inPlace, *copy) << i << " " << key;
            }
        }
    }
    // Decoded once per layer: a value read again, from another feature, is the same one.
    auto first = layer->getFeature(0);
    const FeatureValue* name = first->findValue("name");
    ASSERT_NE(name, nullptr);
    // The feature on the left is a new object, yet the pointer is the same. The value belongs to
    // the layer and stays valid after the feature that looked it up is gone.
    EXPECT_EQ(layer->getFeature(0)->findValue("name"), name);
    EXPECT_EQ(first->findValue("height"), layer->getFeature(0)->findValue("height"));
    EXPECT_EQ(*name, FeatureValue(std::string("first")));
}

TEST_F(EdgeCases, ValueMessageLastKnownFieldWins) {
    // Built directly: a string, then a double field.
    const std::string value = std::string("\x0a\x04text\x19", 7) + std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8);
    EXPECT_EQ(decodePbfPropertyValue(pbfkit::byte_view(value)), FeatureValue(2.0));
    // 0x15 is field 2 as a 32-bit value, and 0x3f000000 is 0.5f.
    const std::string float_ = std::string("\x15\x00\x00\x00\x3f", 5);
    EXPECT_EQ(decodePbfPropertyValue(pbfkit::byte_view(float_)), FeatureValue(0.5));
    EXPECT_EQ(decodePbfPropertyValue(pbfkit::byte_view()), FeatureValue());
    // Field 8 as a varint, which the decoder does not know. It is skipped, and the result is the
    // same null as for an empty message.
    const std::string unknownOnly = std::string("\x40\x01", 2);
    EXPECT_EQ(decodePbfPropertyValue(pbfkit::byte_view(unknownOnly)), FeatureValue());
}

TEST_F(EdgeCases, MalformedTags) {
    auto layer = tile.getLayer("properties");
    ASSERT_NE(layer, nullptr);
    struct Case {
        std::size_t feature;
        std::string key;
        std::string getValue;
        std::string getProperties;
    };
    // A lookup walks the pairs in order and stops at the first match, so it sees only the damage
    // in front of its key; getProperties needs every pair and meets all of it. In feature 4 the
    // pair for "kind" is fine in itself, but 1 99 comes before it, so the lookup fails. The two
    // methods also report that bad value with different exceptions.
    const std::vector<Case> cases = {
        // Tags 0 0 1: "name" is found before the malformed pair, "height" needs it.
        {3, "name", "none", "uneven number of feature tag ids"},
        {3, "height", "uneven number of feature tag ids", "uneven number of feature tag ids"},
        // Tags 0 0 1 99 2 3: value 99 does not exist.
        {4, "name", "none", "out of range"},
        {4, "kind", "feature referenced out of range value", "out of range"},
        // Tags 9 0: key 9 does not exist.
        {5, "name", "out of range", "out of range"},
    };
    for (const auto& c : cases) {
        auto feature = layer->getFeature(c.feature);
        EXPECT_EQ(runtimeError([&] { feature->getValue(c.key); }), c.getValue) << c.feature << " " << c.key;
        EXPECT_EQ(runtimeError([&] { feature->findValue(c.key); }), c.getValue) << c.feature << " " << c.key;
        EXPECT_EQ(runtimeError([&] { feature->getProperties(); }), c.getProperties) << c.feature;
        // Nothing was cached: the same error again.
        EXPECT_EQ(runtimeError([&] { feature->getProperties(); }), c.getProperties) << c.feature;
    }
    // The failed calls above leave the layer usable: a good pair in a damaged feature can still be
    // read.
    EXPECT_EQ(layer->getFeature(3)->getValue("name"), FeatureValue(std::string("first")));
}

TEST_F(EdgeCases, Geometry) {
    auto layer = tile.getLayer("geometry");
    ASSERT_NE(layer, nullptr);
    struct Case {
        std::size_t feature;
        FeatureGeometryType type;
        GeometryCollection geometry;
    };
    // Extent 4096: every coordinate doubles.
    const std::vector<Case> cases = {
        {0, FeatureGeometryType::Point, {{{2, 2}}, {{6, 8}}}},
        {1, FeatureGeometryType::LineString, {{{10, 10}, {16, 10}, {16, 16}}}},
        {2, FeatureGeometryType::Polygon, {{{0, 0}, {20, 0}, {0, 20}, {0, 0}}}},
        {3, FeatureGeometryType::Polygon, {{{8, 8}}}},
        {4, FeatureGeometryType::Point, {{{14, 14}}}},
        {5, FeatureGeometryType::Point, {}},
        {6, FeatureGeometryType::LineString, {}},
        {7, FeatureGeometryType::Unknown, {{{6, 8}}}},
        {8, FeatureGeometryType::LineString, {{{2, 4}, {8, 12}}, {{18, 24}, {32, 40}}}},
    };
    // Has to exist before the loop, since bad geometry is logged during the first call to
    // getGeometries. That call does not throw; it returns an empty collection, and the feature's
    // type can still be read.
    LogCapture log;
    for (const auto& c : cases) {
        auto feature = layer->getFeature(c.feature);
        EXPECT_EQ(feature->getType(), c.type) << c.feature;
        EXPECT_EQ(feature->getGeometries(), c.geometry) << c.feature;
        // Cached: the same object on the next call.
        EXPECT_EQ(&feature->getGeometries(), &feature->getGeometries());
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("[ParseTile]: Could not get geometries: paths outside valid range of coordinate_type"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ParseTile]: Could not get geometries: unknown command"), std::string::npos) << text;
}

TEST(PbfTileDataFeature, TypeNumbersBeyondTheKnownOnesAreUnknown) {
    // One layer whose features carry only a type, encoded here byte by byte.
    const auto varint = [](std::uint64_t n) {
        // Seven bits per byte, lowest first, with the high bit set while more follow: 257 becomes
        // 0x81 0x02.
        std::string bytes;
        for (; n >= 0x80; n >>= 7)
            bytes += char(0x80 | (n & 0x7f));
        return bytes + char(n);
    };
    // Writes a length-delimited field: the key with wire type 2, the size, then the content.
    const auto field = [&](int number, const std::string& bytes) {
        return varint(std::uint64_t(number) << 3 | 2) + varint(bytes.size()) + bytes;
    };
    // 257 and 259 have the low bytes 1 and 3, and (1 << 32) + 2 has 2 in its low 32 bits. If the
    // number were narrowed before the comparison, they would pass for a point, a polygon and a
    // line.
    struct Case {
        std::uint64_t number;
        FeatureGeometryType type;
    };
    // A number past a byte is not the type of its low byte.
    const Case cases[] = {
        {0, FeatureGeometryType::Unknown},    {1, FeatureGeometryType::Point},
        {2, FeatureGeometryType::LineString}, {3, FeatureGeometryType::Polygon},
        {4, FeatureGeometryType::Unknown},    {257, FeatureGeometryType::Unknown},
        {259, FeatureGeometryType::Unknown},  {(1ull << 32) + 2, FeatureGeometryType::Unknown},
    };
    std::string layer = field(1, "t");
    for (const auto& c : cases)
        layer += field(2, char(3 << 3) + varint(c.number));
    // Extent and version are required: without them getLayer throws before a feature can be looked
    // at.
    layer += char(5 << 3) + varint(4096) + char(15 << 3) + varint(2);
    PbfTileData tile(std::make_shared<const std::string>(field(3, layer)));
    auto features = tile.getLayer("t");
    ASSERT_NE(features, nullptr);
    // Must hold before the loop, which uses the index of a case as the index of its feature.
    ASSERT_EQ(features->featureCount(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(features->getFeature(i)->getType(), cases[i].type) << cases[i].number;
}

TEST_F(EdgeCases, FullExtentKeepsCoordinates) {
    auto layer = tile.getLayer("fullextent");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(geometryOf(*layer, 0), (GeometryCollection{{{100, 200}}}));
}

TEST_F(EdgeCases, NonDividingExtentRoundsHalvesAwayFromZero) {
    auto layer = tile.getLayer("halfextent");
    ASSERT_NE(layer, nullptr);
    LogCapture log;
    // (3, -3) and (5, -1) halve to (1.5, -1.5) and (2.5, -0.5).
    EXPECT_EQ(geometryOf(*layer, 0), (GeometryCollection{{{2, -2}, {3, -1}}}));
    // 65536 halves to 32768: out of range; -65536 halves to -32768: the lowest value kept.
    EXPECT_EQ(geometryOf(*layer, 1), GeometryCollection{});
    // These are the two ends of the 16-bit range that a coordinate can have.
    EXPECT_EQ(geometryOf(*layer, 2), (GeometryCollection{{{32767, -32768}}}));
    EXPECT_NE(log.text().find("Could not get geometries: paths outside valid range of coordinate_type"),
              std::string::npos);
}

TEST_F(EdgeCases, OnlyVersionOnePolygonsAreCorrected) {
    auto v1 = tile.getLayer("version1");
    auto v2 = tile.getLayer("version2");
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    // The same bow-tie ring in both layers; version 2 keeps it as written.
    const GeometryCollection bowtie{{{0, 0}, {200, 200}, {200, 0}, {0, 200}, {0, 0}}};
    EXPECT_EQ(geometryOf(*v2, 0), bowtie);
    const GeometryCollection corrected = geometryOf(*v1, 0);
    // The comparison uses the ring as version 2 returned it, so the correction works on
    // coordinates that are already scaled. The next check makes sure that it really changes this
    // ring; otherwise equality would prove nothing.
    EXPECT_EQ(corrected, correctPolygons(bowtie));
    EXPECT_NE(corrected, bowtie);
    // Two triangles meeting at the snapped crossing (100, 100): two closed rings.
    EXPECT_EQ(corrected.size(), 2u);
    for (const auto& ring : corrected)
        EXPECT_EQ(ring.front(), ring.back());
}

TEST(PbfTileData, LayerWithoutNameSpoilsTheWholeTile) {
    PbfTileData tile(readFixture("missing_name.mvt"));
    // Asked twice, because the first failure must not leave a half-filled list of layers that the
    // second call would take for complete and answer with a null pointer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(runtimeError([&] { tile.getLayer("roads"); }), "Layer missing name");
    }
    // A tile with no bytes at all has no layers.
    PbfTileData empty(std::make_shared<const std::string>());
    EXPECT_EQ(empty.getLayer("roads"), nullptr);
}

TEST(PbfTileData, MissingRequiredLayerFields) {
    PbfTileData tile(readFixture("missing_fields.mvt"));
    // Each missing name is added with a space before and after it, so two names have two spaces
    // between them and the text ends in one.
    EXPECT_EQ(runtimeError([&] { tile.getLayer("lacksversionextent"); }), "missing required field: version  extent ");
    EXPECT_EQ(runtimeError([&] { tile.getLayer("lacksextent"); }), "missing required field: extent ");
    EXPECT_EQ(runtimeError([&] { tile.getLayer("lacksversion"); }), "missing required field: version ");
}

TEST(PbfTileData, ReaderFailuresPropagateAndAreNotCached) {
    // A feature whose geometry ends inside a LineTo's dy: a truncated tile.
    const std::string geometry = std::string("\x09\x02\x02\x12\x02", 5);  // MoveTo(1,1) LineTo(1,<missing>)
    // The length is written as a single char, which is a correct varint only below 128. The
    // feature, layer and tile built here are all shorter than that.
    std::string feature = std::string("\x18\x02\x22", 3) + char(geometry.size()) + geometry;
    // Version 2, the name "l" and an extent of 0x20 << 7 = 4096 come first, then the feature as
    // field 2.
    std::string layer = std::string("\x78\x02\x0a\x01l\x28\x80\x20", 8) + "\x12" + char(feature.size()) + feature;
    auto bytes = std::make_shared<const std::string>(std::string("\x1a") + char(layer.size()) + layer);
    PbfTileData tile(bytes);
    auto l = tile.getLayer("l");
    ASSERT_NE(l, nullptr);
    auto f = l->getFeature(0);
    EXPECT_THROW(f->getGeometries(), pbfkit::end_of_buffer_exception);
    // The failure is not turned into a log line and an empty geometry, as an out-of-range point
    // is. Nothing was kept from the first attempt either, so the second one reads the bytes again
    // and fails alike.
    EXPECT_THROW(f->getGeometries(), pbfkit::end_of_buffer_exception);
}

namespace {

// The loop writes the bytes that have a successor. The last byte is written outside it, so a zero
// still takes one byte.
void appendVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void appendField(std::string& out, int field, const std::string& bytes) {
    appendVarint(out, static_cast<std::uint64_t>(field) << 3 | 2);
    appendVarint(out, bytes.size());
    out += bytes;
}

// Wire type 0 adds nothing to the key, so it is just the shifted field number.
void appendVarintField(std::string& out, int field, std::uint64_t v) {
    appendVarint(out, static_cast<std::uint64_t>(field) << 3);
    appendVarint(out, v);
}

// Maps small negative numbers to small codes: 1 gives 2, and -1 gives 0xfffffffe ^ 0xffffffff = 1.
// The left shift is done unsigned, as shifting a large signed value could overflow.
std::uint32_t zigzag(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

// A version-1 layer of polygon features, one ring each.
std::string versionOneTile(const std::vector<TilePointList>& rings) {
    std::string layer;
    appendField(layer, 1, "areas");
    for (const TilePointList& ring : rings) {
        std::string commands;
        // The position starts again at the origin for each feature, and each point is written as
        // the difference from the one before.
        std::int32_t x = 0, y = 0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            // One MoveTo header stands before the first point and one LineTo header before the
            // second, counting the rest: a ring of four points gets a LineTo with count 3.
            if (i == 0)
                appendVarint(commands, 1 | 1 << 3);
            else if (i == 1)
                appendVarint(commands, 2 | (ring.size() - 1) << 3);
            appendVarint(commands, zigzag(ring[i].x - x));
            appendVarint(commands, zigzag(ring[i].y - y));
            x = ring[i].x;
            y = ring[i].y;
        }
        // ClosePath returns to the first point, so the rings passed in must not repeat it at their
        // end.
        appendVarint(commands, 7 | 1 << 3);
        std::string feature;
        appendVarintField(feature, 3, 3);
        appendField(feature, 4, commands);
        appendField(layer, 2, feature);
    }
    appendVarintField(layer, 5, 4096);
    // Version 1 is what makes the decoder run the polygon correction; a version 2 layer would keep
    // the rings as written.
    appendVarintField(layer, 15, 1);
    std::string tile;
    appendField(tile, 3, layer);
    return tile;
}

}  // namespace

// A ring crossing itself at random everywhere would keep the correction busy
// for minutes: past its work limit the feature is dropped and logged once,
// and the other features of the tile stay.
TEST(PbfTileData, PolygonTooCostlyToCorrectIsDroppedAlone) {
    // The fixed seed gives the same ring on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coordinate(0, 4095);
    TilePointList hostile;
    for (int i = 0; i < 800; ++i)
        hostile.emplace_back(coordinate(rng), coordinate(rng));
    const TilePointList square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    PbfTileData tile(std::make_shared<const std::string>(versionOneTile({hostile, square})));
    auto layer = tile.getLayer("areas");
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->featureCount(), 2u);

    LogCapture log;
    auto feature = layer->getFeature(0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(feature->getGeometries(), GeometryCollection{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The second call must return the remembered empty result. Doing the work again would take as
    // long as before and log a second line, and exactly one is expected below.
    EXPECT_EQ(feature->getGeometries(), GeometryCollection{});
    EXPECT_EQ(geometryOf(*layer, 1).size(), 1u);
    const auto lines = log.waitFor(1);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    // 801 and not 800: the point added to close the ring counts too.
    EXPECT_NE(lines[0].find("Dropped a polygon feature of 801 vertices: Polygon correction exceeded its work limit"),
              std::string::npos)
        << lines[0];
}

// Decoding allocates each path once, at its final size: a polygon of many
// rings and a multi-line cost one allocation per part, besides the growth of
// the path list.
TEST(PbfTileDataFeature, GeometryAllocatesEachPathOnce) {
    using namespace vdr::test;
    constexpr int parts = 40;
    const auto command = [](std::uint32_t id, std::uint32_t count) { return varint(id | count << 3); };
    const auto move = [](int dx, int dy) { return varint(zigzag(dx)) + varint(zigzag(dy)); };
    std::string rings, lines;
    // A ring has its start, three further corners and the closing point, so five points; a line
    // has its start and two more, so three. These are the pointsPerPart values below.
    for (int i = 0; i < parts; ++i) {
        // Squares of side 10 that do not overlap, each ring starting 20 to the right of the last.
        rings += command(1, 1) + move(i == 0 ? 0 : 10, 0) + command(2, 3) + move(10, 0) + move(0, 10) + move(-10, 0) +
                 command(7, 1);
        lines += command(1, 1) + move(i == 0 ? 0 : 20, i == 0 ? 0 : -20) + command(2, 2) + move(5, 5) + move(5, 5);
    }
    const auto feature = [](int type, const std::string& geometry) {
        return bytesField(2, varintField(3, std::uint64_t(type)) + bytesField(4, geometry));
    };
    // Extent 8192 leaves the coordinates unscaled, and version 2 avoids the polygon correction,
    // whose own allocations would blur the count.
    const std::string layer =
        bytesField(1, "t") + feature(3, rings) + feature(2, lines) + varintField(5, 8192) + varintField(15, 2);
    PbfTileData tile(std::make_shared<const std::string>(bytesField(3, layer)));
    auto features = tile.getLayer("t");
    ASSERT_NE(features, nullptr);
    struct Case {
        std::size_t index;
        std::size_t pointsPerPart;
    };
    for (const Case c : {Case{0, 5}, Case{1, 3}}) {
        // The feature is created before the counter is read, so that only the work of
        // getGeometries is measured.
        auto decoded = features->getFeature(c.index);
        const std::uint64_t before = threadAllocations();
        const GeometryCollection& geometry = decoded->getGeometries();
        const std::uint64_t allocations = threadAllocations() - before;
        ASSERT_EQ(geometry.size(), std::size_t(parts)) << c.index;
        for (const auto& part : geometry)
            EXPECT_EQ(part.size(), c.pointsPerPart) << c.index;
        // 40 parts may cost 52 allocations. A list that doubles from one entry needs seven to
        // reach room for 40, which fits the 12 spare, while a second allocation per part would
        // bring the count to 80 or more.
        EXPECT_LE(allocations, std::uint64_t(parts + 12)) << c.index;
    }
}

// A point out of range spoils the geometry before anything after it is read:
// bytes cut short behind it are never reached.
TEST(PbfTileDataFeature, OutOfRangePointIsLoggedBeforeTheBytesAfterIt) {
    using namespace vdr::test;
    LogCapture log;
    // The extent below is 8192, so 40000 is not scaled down and exceeds the 16-bit maximum of
    // 32767. The final 0x80 is a varint that never ends: reading it would throw
    // end_of_buffer_exception out of getGeometries. An empty result together with the log line
    // thus shows that decoding stopped at the point.
    const std::string geometry =
        varint(1 | 1 << 3) + varint(zigzag(40000)) + varint(zigzag(0)) + std::string(1, char(0x80));
    const std::string layer = bytesField(1, "t") + bytesField(2, varintField(3, 2) + bytesField(4, geometry)) +
                              varintField(5, 8192) + varintField(15, 2);
    PbfTileData tile(std::make_shared<const std::string>(bytesField(3, layer)));
    auto features = tile.getLayer("t");
    ASSERT_NE(features, nullptr);
    auto feature = features->getFeature(0);
    EXPECT_TRUE(feature->getGeometries().empty());
    EXPECT_TRUE(log.waitFor("Could not get geometries: paths outside valid range of coordinate_type"));
}
