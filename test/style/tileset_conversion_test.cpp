/*
 * Feeds small JSON texts through the Tileset conversion and checks either the error message or the
 * resulting members. fromJson and conversionMessage drive the conversion from a JSON string, while
 * the last test goes through parseTileJSON, which can also fail on syntax. Between them the tests
 * pin the order of the checks, the defaults, which bad values are rejected and which are ignored,
 * and how bounds are clamped. The equality test builds its tilesets by hand, without JSON.
 */
#include "style_test_util.hpp"

#include <vdr/style/conversion/tileset.hpp>

#include <gtest/gtest.h>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::conversionMessage;
using vdr::style::test::fromJson;

TEST(TileJSONConversion, FailureMessages) {
    // The zoom rows show that the range is checked before the fraction is dropped: -0.5 would
    // truncate to 0, a valid zoom, yet it is rejected.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "source must have tiles"},
        {R"({"tiles": "a"})", "source tiles must be an array"},
        {R"({"tiles": ["a", 1]})", "source tiles member must be a string"},
        {R"({"tiles": [], "minzoom": -0.5})", "invalid minzoom"},
        {R"({"tiles": [], "maxzoom": 255.5})", "invalid maxzoom"},
        {R"({"tiles": [], "minzoom": "1"})", "invalid minzoom"},
        {R"({"tiles": [], "attribution": 3})", "source attribution must be a string"},
        {R"({"tiles": [], "bounds": [0, 0, 1]})", "bounds must be an array with left, bottom, top, and right values"},
        {R"({"tiles": [], "bounds": {}})", "bounds must be an array with left, bottom, top, and right values"},
        {R"({"tiles": [], "bounds": [0, "0", 1, 1]})",
         "bounds array must contain numeric longitude and latitude values"},
        {R"({"tiles": [], "bounds": [10, 0, -10, 5]})",
         "bounds left longitude must be less than or equal to right longitude"},
        {R"({"tiles": [], "bounds": [0, 5, 10, 0]})",
         "bounds bottom latitude must be less than or equal to top latitude"},
        // The latitude check comes first, and the longitudes are compared before clamping.
        {R"({"tiles": [], "bounds": [200, 5, 190, 0]})",
         "bounds bottom latitude must be less than or equal to top latitude"},
        {R"({"tiles": [], "bounds": [200, 0, 190, 5]})",
         "bounds left longitude must be less than or equal to right longitude"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(conversionMessage<Tileset>(json), message) << json;
}

TEST(TileJSONConversion, DefaultsAndMembers) {
    std::string error;
    // The extra members name and center do not make the conversion fail, and whatever is absent
    // takes the default checked below.
    const auto plain = fromJson<Tileset>(R"({"tiles": [], "name": "ignored", "center": [1, 2]})", error);
    ASSERT_TRUE(plain) << error;
    EXPECT_TRUE(plain->tiles.empty());
    EXPECT_EQ(plain->zoomRange, (ZoomRange{0, 22}));
    EXPECT_EQ(plain->scheme, Tileset::Scheme::XYZ);
    EXPECT_EQ(plain->encoding, RasterDEMEncoding::Ostrel);
    EXPECT_FALSE(plain->bounds);

    const auto full = fromJson<Tileset>(
        R"({"tiles": ["a/{z}", "b/{z}"], "scheme": "tms", "encoding": "terrarium", "minzoom": 2.9,
            "maxzoom": 5, "attribution": "© us", "bounds": [-10, -20, 30, 40]})",
        error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->tiles, (std::vector<std::string>{"a/{z}", "b/{z}"}));
    EXPECT_EQ(full->scheme, Tileset::Scheme::TMS);
    EXPECT_EQ(full->encoding, RasterDEMEncoding::Terrarium);
    // The fraction is dropped, not rounded: minzoom 2.9 becomes 2.
    EXPECT_EQ(full->zoomRange, (ZoomRange{2, 5}));
    EXPECT_EQ(full->attribution, "© us");
    ASSERT_TRUE(full->bounds);
    EXPECT_EQ(full->bounds->west(), -10);
    EXPECT_EQ(full->bounds->south(), -20);
    EXPECT_EQ(full->bounds->east(), 30);
    EXPECT_EQ(full->bounds->north(), 40);

    // The zooms are not compared with each other.
    const auto inverted = fromJson<Tileset>(R"({"tiles": [], "minzoom": 10, "maxzoom": 5})", error);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->zoomRange, (ZoomRange{10, 5}));
}

TEST(TileJSONConversion, SchemeAndEncodingOfOtherValuesAreIgnored) {
    // Matching is case-sensitive: "TMS" and "Terrarium" count as unknown values, just like a
    // number, and the default stays.
    for (const char* json :
         {R"({"tiles": [], "scheme": "TMS", "encoding": "other"})", R"({"tiles": [], "scheme": "xyz", "encoding": 1})",
          R"({"tiles": [], "scheme": 7, "encoding": "Terrarium"})"}) {
        // Declared inside the loop so that the message checked at the end comes from this row and
        // not from an earlier one.
        std::string error;
        const auto tileset = fromJson<Tileset>(json, error);
        ASSERT_TRUE(tileset) << json;
        EXPECT_EQ(tileset->scheme, Tileset::Scheme::XYZ) << json;
        EXPECT_EQ(tileset->encoding, RasterDEMEncoding::Ostrel) << json;
        // The encoding's message stays in the error object of a successful conversion.
        EXPECT_EQ(error, "invalid raster-dem encoding type - valid types are 'ostrel' and 'terrarium'");
    }
}

TEST(TileJSONConversion, BoundsAreClamped) {
    std::string error;
    const auto wide = fromJson<Tileset>(R"({"tiles": [], "bounds": [-200, -100, 200, 100]})", error);
    ASSERT_TRUE(wide && wide->bounds) << error;
    EXPECT_EQ(wide->bounds->west(), -180);
    EXPECT_EQ(wide->bounds->south(), -90);
    EXPECT_EQ(wide->bounds->east(), 180);
    EXPECT_EQ(wide->bounds->north(), 90);

    // The latitudes, unlike the longitudes, are clamped before they are compared: bottom 95 lies
    // above top 91, but both become 90 and pass.
    const auto band = fromJson<Tileset>(R"({"tiles": [], "bounds": [0, 95, 10, 91]})", error);
    ASSERT_TRUE(band && band->bounds) << error;
    EXPECT_EQ(band->bounds->south(), 90);
    EXPECT_EQ(band->bounds->north(), 90);
}

TEST(TileJSONConversion, EqualityIgnoresOnlyTheEncoding) {
    Tileset a;
    a.tiles = {"t"};
    Tileset b = a;
    b.encoding = RasterDEMEncoding::Terrarium;
    EXPECT_TRUE(a == b);
    b.bounds = GeoBounds(GeoPoint(0, 0), GeoPoint(1, 1));
    EXPECT_FALSE(a == b);
    // Both have bounds now, differing in one coordinate of one corner, so equality compares the
    // values and not just their presence.
    a.bounds = GeoBounds(GeoPoint(0, 0), GeoPoint(1, 2));
    EXPECT_FALSE(a == b);
    // Making the bounds equal again leaves the scheme as the one compared difference for the last
    // check.
    a.bounds = b.bounds;
    EXPECT_TRUE(a == b);
    a.scheme = Tileset::Scheme::TMS;
    EXPECT_FALSE(a == b);
}

TEST(TileJSONConversion, ParseTileJSONReportsSyntaxAndConversionErrors) {
    std::string error;
    // The array is never closed, so parsing stops before any conversion and the message carries
    // the offset of the syntax error.
    EXPECT_FALSE(parseTileJSON("{\"tiles\": [}", error));
    EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
    EXPECT_FALSE(parseTileJSON(R"({"tiles": [1]})", error));
    // The same string is passed again; an exact match shows that the new message replaces the
    // syntax error instead of being added to it.
    EXPECT_EQ(error, "source tiles member must be a string");
    const auto ok = parseTileJSON(R"({"tiles": ["x"], "maxzoom": 14})", error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->zoomRange.max, 14);
}
