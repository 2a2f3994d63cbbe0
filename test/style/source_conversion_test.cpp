/*
 * Checks how JSON source descriptions become source objects, covering the exact message for bad
 * input and the resulting members for good input. Input that should succeed goes through one
 * helper, which returns an owned source with the id "id"; input that should fail is compared by
 * message text. Successful results come back as the base type and are downcast, so the type named
 * in the JSON has to match the cast. Conversion only builds the object: the image source and the
 * GeoJSON source given by URL are not loaded straight afterwards.
 */
#include "style_test_util.hpp"

#include <vdr/style/conversion/source.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/image_source.hpp>
#include <vdr/style/sources/tile_source.hpp>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;
using SourcePtr = std::unique_ptr<Source>;

namespace {
// Returns null on failure after recording the message. The expectation does not end the test, so
// callers assert the pointer before using it.
SourcePtr convert(const std::string& json) {
    std::string error;
    auto result = fromJson<SourcePtr>(json, error, std::string("id"));
    EXPECT_TRUE(result) << json << ": " << error;
    return result ? std::move(*result) : nullptr;
}
}  // namespace

TEST(SourceConversion, FailureMessages) {
    // Some rows also fix the order of the checks. With a bad maxzoom and a bad minzoom together,
    // maxzoom is the one reported; an image with no url and an empty coordinates array is told
    // about the url. Type names are matched with their case, so "Vector" and "GeoJSON" are
    // refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "source must be an object"},
        {R"({})", "source must have a type"},
        {R"({"type": 1})", "source type must be a string"},
        {R"({"type": "Vector", "url": "u"})", "invalid source type"},
        {R"({"type": "video", "url": "u"})", "invalid source type"},
        {R"({"type": "customvector"})", "invalid source type"},
        {R"({"type": "vector", "url": 3})", "source url must be a string"},
        {R"({"type": "vector"})", "source must have tiles"},
        {R"({"type": "vector", "tiles": ["a", 1]})", "source tiles member must be a string"},
        {R"({"type": "vector", "url": "u", "maxzoom": 300, "minzoom": "bad"})", "invalid maxzoom"},
        {R"({"type": "vector", "url": "u", "minzoom": -1})", "invalid minzoom"},
        {R"({"type": "raster", "url": "u", "tileSize": -1})", "invalid tileSize"},
        {R"({"type": "raster", "url": "u", "tileSize": 70000})", "invalid tileSize"},
        {R"({"type": "raster", "url": "u", "tileSize": "256"})", "invalid tileSize"},
        // Sizes below one pixel would truncate to zero and divide by it later.
        {R"({"type": "raster", "url": "u", "tileSize": 0})", "invalid tileSize"},
        {R"({"type": "raster-dem", "url": "u", "tileSize": 0.5})", "invalid tileSize"},
        {R"({"type": "geojson", "url": "u"})", "GeoJSON source must have a data value"},
        {R"({"type": "geojson", "data": 5})", "GeoJSON data must be a URL or an object"},
        {R"({"type": "geojson", "data": ["u"]})", "GeoJSON data must be a URL or an object"},
        {R"({"type": "GeoJSON", "data": "u"})", "invalid source type"},
        {R"({"type": "image", "coordinates": []})", "Image source must have a url value"},
        {R"({"type": "image", "url": 1})", "Image url must be a URL string"},
        {R"({"type": "image", "url": "u"})", "Image source must have a coordinates values"},
        {R"({"type": "image", "url": "u", "coordinates": [[0, 0], [1, 0], [1, 1]]})",
         "Image coordinates must be an array of four longitude latitude pairs"},
        {R"({"type": "image", "url": "u", "coordinates": [[0, 0], [1, 0], [1, "x"], [0, 1]]})",
         "coordinate array must contain numeric longitude and latitude values"},
    };
    // The JSON is printed on a mismatch because the loop gives every row the same source location.
    for (const auto& [json, message] : cases)
        EXPECT_EQ(conversionMessage<SourcePtr>(json, std::string("id")), message) << json;
}

TEST(SourceConversion, RasterTileSizes) {
    // Without a tileSize the result is 512. Fractions are cut off, not rounded: 256.9 becomes 256.
    // The last two rows are accepted values at the edges, set against 0.5 and 70000, which the
    // failure table refuses.
    const std::pair<const char*, int> cases[] = {
        {R"({"type": "raster", "url": "u"})", 512},
        {R"({"type": "raster", "url": "u", "tileSize": 256.9})", 256},
        {R"({"type": "raster", "url": "u", "tileSize": 1})", 1},
        {R"({"type": "raster-dem", "url": "u", "tileSize": 65535})", 65535},
    };
    for (const auto& [json, size] : cases) {
        auto source = convert(json);
        ASSERT_TRUE(source);
        // The cast holds because every row makes a raster or raster-dem source, and both are tile
        // sources.
        EXPECT_EQ(static_cast<TileSource&>(*source).getTileSize(), size) << json;
    }
}

TEST(SourceConversion, KindsAndTheirMembers) {
    // When both url and tiles are given the url wins, and the tiles are not kept. A fractional
    // maxzoom does not make the conversion fail.
    auto vector = convert(R"({"type": "vector", "url": "mbtiles://x", "tiles": ["ignored"], "maxzoom": 12.7})");
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->getType(), SourceType::Vector);
    EXPECT_EQ(vector->getID(), "id");
    auto& vectorTiles = static_cast<TileSource&>(*vector);
    EXPECT_EQ(vectorTiles.getTileSize(), 512);
    EXPECT_EQ(vectorTiles.getURLOrTileset().get<std::string>(), "mbtiles://x");

    // With no url, the tiles and zoom limits are gathered into an inline tileset, so the other
    // alternative of the same member is filled.
    auto inline_ = convert(R"({"type": "vector", "tiles": ["t/{z}"], "minzoom": 3, "maxzoom": 9})");
    ASSERT_TRUE(inline_);
    const auto& tileset = static_cast<TileSource&>(*inline_).getURLOrTileset().get<Tileset>();
    EXPECT_EQ(tileset.tiles, std::vector<std::string>{"t/{z}"});
    EXPECT_EQ(tileset.zoomRange, (ZoomRange{3, 9}));

    auto dem = convert(R"({"type": "raster-dem", "url": "u", "encoding": "terrarium"})");
    ASSERT_TRUE(dem);
    EXPECT_EQ(static_cast<RasterDEMSource&>(*dem).getEncoding(), RasterDEMEncoding::Terrarium);
    // An unknown encoding is not an error, unlike a bad zoom or tile size: the source is made and
    // its encoding stays unset.
    auto badEncoding = convert(R"({"type": "raster-dem", "url": "u", "encoding": "Ostrel"})");
    ASSERT_TRUE(badEncoding);
    EXPECT_EQ(badEncoding->getType(), SourceType::RasterDEM);
    EXPECT_FALSE(static_cast<RasterDEMSource&>(*badEncoding).getEncoding());

    auto image = convert(R"({"type": "image", "url": "img.png",
                             "coordinates": [[-10, 40], [10, 40], [10, 30], [-10, 30]]})");
    ASSERT_TRUE(image);
    auto& imageSource = static_cast<ImageSource&>(*image);
    EXPECT_EQ(imageSource.getURL(), "img.png");
    const auto corners = imageSource.imageImpl().getCoordinates();
    // JSON pairs are longitude then latitude, while GeoPoint takes latitude first. The first pair
    // [-10, 40] therefore becomes GeoPoint(40, -10), and the third, [10, 30], becomes GeoPoint(30,
    // 10). The corners keep their order.
    EXPECT_EQ(corners[0], GeoPoint(40, -10));
    EXPECT_EQ(corners[2], GeoPoint(30, 10));
    EXPECT_FALSE(imageSource.isLoaded());
}

TEST(SourceConversion, GeoJSONDataAndOptions) {
    auto byURL = convert(R"({"type": "geojson", "data": "https://g.test/a.geojson", "maxzoom": 12, "cluster": true})");
    ASSERT_TRUE(byURL);
    EXPECT_EQ(byURL->getType(), SourceType::GeoJSON);
    auto& fetched = static_cast<GeoJSONSource&>(*byURL);
    EXPECT_EQ(fetched.getURL(), "https://g.test/a.geojson");
    // A URL gives the source no data yet, so locking the data handle yields nothing.
    EXPECT_FALSE(fetched.geoJSONImpl().getData().lock());
    // The maxzoom option becomes the upper end of the source's zoom range: 12 gives 0 to 12.
    EXPECT_EQ(fetched.geoJSONImpl().getZoomRange(), (ZoomRange{0, 12}));
    EXPECT_TRUE(fetched.geoJSONImpl().getOptions().cluster);
    EXPECT_FALSE(fetched.isLoaded());

    // A collection with no features still counts as data. It is available at once, and no URL is
    // set.
    auto empty = convert(R"({"type": "geojson", "data": {"type": "FeatureCollection", "features": []}})");
    ASSERT_TRUE(empty);
    auto& inlineSource = static_cast<GeoJSONSource&>(*empty);
    EXPECT_FALSE(inlineSource.getURL());
    EXPECT_TRUE(inlineSource.geoJSONImpl().getData().lock());
    // Converted options, even all at their defaults, are an object of their own.
    EXPECT_NE(inlineSource.geoJSONImpl().getSharedOptions(), GeoJSONSourceOptions::defaultOptions());
    // The JSON names no maxzoom, so this is the default carried into the converted options.
    EXPECT_EQ(inlineSource.geoJSONImpl().getOptions().maxzoom, 18);

    // Bad options fall back to the shared defaults; the source is still made.
    auto fallback = convert(R"({"type": "geojson", "data": "u", "maxzoom": "12"})");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(static_cast<GeoJSONSource&>(*fallback).geoJSONImpl().getSharedOptions(),
              GeoJSONSourceOptions::defaultOptions());

    // Data that is an object but not GeoJSON fails with the reader's message.
    EXPECT_NE(conversionMessage<SourcePtr>(R"({"type": "geojson", "data": {"type": "Circle"}})", std::string("id")),
              "(converted)");
}
