// Tiles written by GDAL's MVT driver decode to what GDAL's own reader saw.
#include <vdr/tile/pbf_tile_data.hpp>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace vdr;

namespace {

// A file that can't be opened is reported but still gives an empty string, so the caller goes on.
// Binary mode keeps the tile's bytes unchanged.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GDAL reports a lone tile's coordinates with y up; ours are y down, at 8192 per tile side.
TilePoint fromGdal(const rapidjson::Value& c, double extent) {
    // With an extent of 4096 the scale is 2, so (10, 4000) becomes (20, 192): y is flipped first,
    // 4096 - 4000 = 96, then scaled. A point above the tile's top edge, such as y 4100, gives -8.
    // Rounding comes last, so a fraction is not multiplied.
    const double scale = tileExtent / extent;
    return {std::int16_t(std::lround(c[0].GetDouble() * scale)),
            std::int16_t(std::lround((extent - c[1].GetDouble()) * scale))};
}

TilePointList pointsOf(const rapidjson::Value& list, double extent) {
    TilePointList points;
    for (const auto& c : list.GetArray())
        points.push_back(fromGdal(c, extent));
    return points;
}

// The rings, lines or points of a GeoJSON geometry in the order they are written.
GeometryCollection flatten(const rapidjson::Value& geometry, double extent) {
    const std::string type = geometry["type"].GetString();
    const auto& coordinates = geometry["coordinates"];
    GeometryCollection out;
    if (type == "Point") {
        out.push_back({fromGdal(coordinates, extent)});
    } else if (type == "MultiPoint") {
        // Each point gets a list of its own, unlike the in-memory feature list, where a multipoint
        // fills a single list.
        for (const auto& c : coordinates.GetArray())
            out.push_back({fromGdal(c, extent)});
    } else if (type == "LineString") {
        out.push_back(pointsOf(coordinates, extent));
    } else if (type == "MultiLineString" || type == "Polygon") {
        for (const auto& line : coordinates.GetArray())
            out.push_back(pointsOf(line, extent));
    } else if (type == "MultiPolygon") {
        for (const auto& polygon : coordinates.GetArray()) {
            // The polygon level is dropped: two polygons with one hole each give four lists, outer
            // ring before hole as written.
            for (const auto& ring : polygon.GetArray())
                out.push_back(pointsOf(ring, extent));
        }
    } else {
        ADD_FAILURE() << "unexpected geometry " << type;
    }
    return out;
}

// Whatever is neither point nor line counts as a polygon here; flatten reports the kinds that are
// not expected at all.
FeatureGeometryType typeOf(const rapidjson::Value& geometry) {
    const std::string type = geometry["type"].GetString();
    if (type == "Point" || type == "MultiPoint")
        return FeatureGeometryType::Point;
    if (type == "LineString" || type == "MultiLineString")
        return FeatureGeometryType::LineString;
    return FeatureGeometryType::Polygon;
}

// Numbers compare by value: GDAL does not say which varint kind a tile used.
void expectSameValue(const FeatureValue& ours, const rapidjson::Value& gdal, const std::string& where) {
    // The assertions guard the typed get calls after them. A failing one leaves only this helper,
    // so the calling test goes on with the next property.
    if (gdal.IsString()) {
        ASSERT_TRUE(ours.is<std::string>()) << where;
        EXPECT_EQ(ours.get<std::string>(), gdal.GetString()) << where;
    } else if (gdal.IsBool()) {
        ASSERT_TRUE(ours.is<bool>()) << where;
        EXPECT_EQ(ours.get<bool>(), gdal.GetBool()) << where;
    } else if (gdal.IsUint64() || gdal.IsInt64()) {
        // RapidJSON answers yes to both integer checks for 5 but only to IsInt64 for -5. The check
        // before each getter therefore matters: asking for an unsigned value of -5 would trip an
        // assertion in the library instead of failing the comparison.
        if (ours.is<std::uint64_t>()) {
            EXPECT_TRUE(gdal.IsUint64() && ours.get<std::uint64_t>() == gdal.GetUint64()) << where;
        } else {
            ASSERT_TRUE(ours.is<std::int64_t>()) << where;
            EXPECT_TRUE(gdal.IsInt64() && ours.get<std::int64_t>() == gdal.GetInt64()) << where;
        }
    } else {
        ASSERT_TRUE(gdal.IsDouble()) << where;
        ASSERT_TRUE(ours.is<double>()) << where;
        EXPECT_EQ(ours.get<double>(), gdal.GetDouble()) << where;
    }
}

class GdalTile : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(GdalTile, DecodesAsGdalReadsIt) {
    const std::string base = std::string(VELDRA_FIXTURES) + "/tile/gdal/" + GetParam();
    PbfTileData tile(std::make_shared<const std::string>(readFile(base + ".mvt")));
    rapidjson::Document expected;
    // Parse copies the strings into the document, so the temporary file text may go at the end of
    // this statement. An unreadable file arrives as empty text and is stopped by the parse error
    // check.
    expected.Parse(readFile(base + ".expected.json").c_str());
    ASSERT_FALSE(expected.HasParseError());
    // One extent serves all layers of the tile.
    const double extent = expected["extent"].GetDouble();

    std::size_t layersSeen = 0;
    for (const char* name : {"places", "roads", "areas"}) {
        auto layer = tile.getLayer(name);
        // A layer that GDAL did not see must be null here, not an empty layer.
        if (!expected["layers"].HasMember(name)) {
            EXPECT_EQ(layer, nullptr) << name;
            continue;
        }
        ++layersSeen;
        ASSERT_NE(layer, nullptr) << name;
        const auto& features = expected["layers"][name]["features"];
        // Has to stop the test on a mismatch, since the loop below indexes our layer by GDAL's
        // count.
        ASSERT_EQ(layer->featureCount(), features.Size()) << name;
        for (rapidjson::SizeType i = 0; i < features.Size(); ++i) {
            const std::string where = GetParam() + " " + name + " #" + std::to_string(i);
            auto feature = layer->getFeature(i);
            const auto& gdal = features[i];
            EXPECT_EQ(feature->getType(), typeOf(gdal["geometry"])) << where;
            // Compares exactly, so the order of lists and the order of points within each must
            // match as well as the coordinates.
            EXPECT_EQ(feature->getGeometries(), flatten(gdal["geometry"], extent)) << where;

            const PropertyMap& properties = feature->getProperties();
            // GDAL shows the feature id as the property "mvt_id".
            const auto& gdalProperties = gdal["properties"];
            EXPECT_EQ(feature->getID(), FeatureIdentifier(gdalProperties["mvt_id"].GetUint64())) << where;
            // The one extra member is "mvt_id": three decoded properties stand against four
            // members. With equal counts, finding each GDAL key below also shows that we decoded
            // no property GDAL lacks.
            EXPECT_EQ(properties.size() + 1, gdalProperties.MemberCount()) << where;
            for (const auto& member : gdalProperties.GetObject()) {
                const std::string key = member.name.GetString();
                if (key == "mvt_id")
                    continue;
                const auto found = properties.find(key);
                ASSERT_NE(found, properties.end()) << where << " " << key;
                expectSameValue(found->second, member.value, where + " " + key);
                // The lookup by key has to agree with the whole map read above.
                const auto value = feature->getValue(key);
                ASSERT_TRUE(value.has_value()) << where << " " << key;
                EXPECT_EQ(*value, found->second) << where << " " << key;
            }
        }
    }
    // Catches a layer in the expected file whose name is not among the three tried above, which
    // the loop would otherwise pass over.
    EXPECT_EQ(layersSeen, expected["layers"].MemberCount());
}

// Each value is the base name of two fixtures, such as 1_0_1.mvt and 1_0_1.expected.json, so a new
// tile needs both.
INSTANTIATE_TEST_SUITE_P(Tiles, GdalTile, ::testing::Values("0_0_0", "1_0_0", "1_0_1", "1_1_0", "1_1_1"));
