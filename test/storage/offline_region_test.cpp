/*
 * Runs the offline region code in two layers: the JSON form of region definitions, and an
 * OfflineDatabase on a temporary SQLite file. The definition tests encode, decode and compare
 * text, telling malformed input from well-formed input with unusable values. The database tests
 * create a region first, store resources under its id, then delete, invalidate or merge, and read
 * the result through the API or by SQL on the same file. Rows linked to a region and ambient rows
 * share the tiles table, so many checks count both tiles and region_tiles. Alias tiles also count
 * towards a limit that downloads and merges must respect.
 */
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/offline_region.hpp>

#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vdr;
using vdr::test::sqlite3;

namespace {

// Serves both as the valid "no upper limit" for maxZoom and as a bad value for minZoom, the pixel
// ratio and coordinates.
const double inf = std::numeric_limits<double>::infinity();

// Style, bounds and the ideograph flag are fixed, so two calls with the same numbers give equal
// definitions. The merge tests rely on this to make the same region in two databases.
PyramidRegionDefinition pyramid(double minZoom = 0, double maxZoom = 1, float ratio = 1) {
    // GeoPoint takes latitude first, so these bounds encode as [-10.0,-20.0,30.0,40.0]. Point,
    // used for geometries, takes x (longitude) first.
    return PyramidRegionDefinition{"https://example.com/style.json",
                                   GeoBounds(GeoPoint(-10, -20), GeoPoint(30, 40)),
                                   minZoom,
                                   maxZoom,
                                   ratio,
                                   false};
}

// Turns the outcome of f into a string, so that acceptance and each kind of failure can be
// compared in one table column. E is the exception type whose message is wanted.
template <typename E>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        // An exception outside E yields text that matches no expected message, so the comparison
        // fails instead of the exception ending the test.
        return "another kind of exception";
    }
    // Empty means that f returned normally.
    return "";
}

}  // namespace

// Compares the whole text, so member order and number format both count. Whole numbers must be
// written as 0.0 and not 0, because the decoder refuses integer literals for these members.
TEST(OfflineRegionDefinition, EncodesMembersInOrder) {
    EXPECT_EQ(encodeRegionDefinition(pyramid(0, 14, 1.5f)),
              "{\"style_url\":\"https://example.com/style.json\",\"min_zoom\":0.0,\"max_zoom\":14.0,"
              "\"pixel_ratio\":1.5,\"include_ideographs\":false,\"bounds\":[-10.0,-20.0,30.0,40.0]}");
    // No upper zoom limit: max_zoom is left out and reads back as infinity.
    const std::string open = encodeRegionDefinition(pyramid(2, inf));
    EXPECT_EQ(open.find("max_zoom"), std::string::npos);
    const auto back = decodeRegionDefinition(open).get<PyramidRegionDefinition>();
    EXPECT_TRUE(std::isinf(back.maxZoom));
    EXPECT_EQ(back.minZoom, 2);

    // A geometry region has the same leading members and ends with a GeoJSON geometry where a
    // pyramid has bounds. The point keeps its x, y order.
    GeometryRegionDefinition geometry{"asset://style.json", Point<double>(10, 20), 1, 5, 2, true};
    EXPECT_EQ(encodeRegionDefinition(geometry),
              "{\"style_url\":\"asset://style.json\",\"min_zoom\":1.0,\"max_zoom\":5.0,\"pixel_ratio\":2.0,"
              "\"include_ideographs\":true,\"geometry\":{\"type\":\"Point\",\"coordinates\":[10.0,20.0]}}");
}

// The numbers used here are exact in binary, so plain equality holds even for pixelRatio, which
// passes through a float.
TEST(OfflineRegionDefinition, RoundTrips) {
    const auto original = pyramid(3.5, 11.25, 2.0f);
    const auto back = decodeRegionDefinition(encodeRegionDefinition(original)).get<PyramidRegionDefinition>();
    EXPECT_EQ(back.styleURL, original.styleURL);
    EXPECT_EQ(back.bounds, original.bounds);
    EXPECT_EQ(back.minZoom, 3.5);
    EXPECT_EQ(back.maxZoom, 11.25);
    EXPECT_EQ(back.pixelRatio, 2.0f);
    EXPECT_FALSE(back.includeIdeographs);

    GeometryRegionDefinition geometry{"s", LineString<double>{{0, 0}, {1.5, 2.5}}, 0, 2, 1, true};
    const auto geometryBack = decodeRegionDefinition(encodeRegionDefinition(geometry)).get<GeometryRegionDefinition>();
    EXPECT_EQ(geometryBack.geometry, geometry.geometry);
}

// Two failures are told apart. "Malformed" covers text that is not JSON, absent members and wrong
// types, such as min_zoom given as 0 instead of 0.0. "Invalid" covers readable values out of
// range, such as min_zoom -1.0 or a max_zoom of 4.0 below a min_zoom of 5.0. Longitudes of -360
// and 360 are accepted, while 360.5 and -400 are refused, also inside nested collections.
TEST(OfflineRegionDefinition, DecodingTable) {
    // The style fragment ends with a comma and the bounds fragment starts with one, so either can
    // be dropped from a case and the rest is still valid JSON.
    const std::string style = "\"style_url\":\"s\",";
    const std::string bounds = ",\"bounds\":[0.0,0.0,1.0,1.0]";
    struct Case {
        std::string text;
        const char* error;  // empty: accepted
    } cases[] = {
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0" + bounds + "}", ""},
        {"{" + style + "\"min_zoom\":0,\"pixel_ratio\":1.0" + bounds + "}", "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"max_zoom\":14,\"pixel_ratio\":1.0" + bounds + "}",
         "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0" + bounds + "}", "Malformed offline region definition"},
        {"{\"min_zoom\":0.0,\"pixel_ratio\":1.0" + bounds + "}", "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0}", "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[0.0,0.0,1.0]}",
         "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[0,0,1,1]}",
         "Malformed offline region definition"},
        // A malformed bounds is never read as coordinates, even beside a geometry.
        {"{" + style +
             "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":\"x\",\"geometry\":{\"type\":\"Point\","
             "\"coordinates\":[1.0,2.0]}}",
         "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"include_ideographs\":1" + bounds + "}",
         "Malformed offline region definition"},
        {"not json", "Malformed offline region definition"},
        {"[]", "Malformed offline region definition"},
        {"", "Malformed offline region definition"},
        {"{" + style + "\"min_zoom\":-1.0,\"pixel_ratio\":1.0" + bounds + "}", "Invalid offline region definition"},
        {"{" + style + "\"min_zoom\":5.0,\"max_zoom\":4.0,\"pixel_ratio\":1.0" + bounds + "}",
         "Invalid offline region definition"},
        // Finite as a double, infinite as the single-precision pixel ratio.
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1e39" + bounds + "}", "Invalid offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":-1.0" + bounds + "}", "Invalid offline region definition"},
        // Longitudes far off the globe would make the tile walk visit every world copy between.
        {"{" + style +
             "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"geometry\":{\"type\":\"LineString\","
             "\"coordinates\":[[0.0,0.0],[-1e9,0.0]]}}",
         "Invalid offline region definition"},
        {"{" + style +
             "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"geometry\":{\"type\":\"GeometryCollection\","
             "\"geometries\":[{\"type\":\"Point\",\"coordinates\":[0.0,0.0]},{\"type\":\"GeometryCollection\","
             "\"geometries\":[{\"type\":\"Point\",\"coordinates\":[360.5,0.0]}]}]}}",
         "Invalid offline region definition"},
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[0.0,-400.0,1.0,1.0]}",
         "Invalid offline region definition"},
        // One world copy beyond the antimeridian stays valid.
        {"{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[0.0,170.0,1.0,360.0]}", ""},
        {"{" + style +
             "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"geometry\":{\"type\":\"Polygon\","
             "\"coordinates\":[[[-360.0,-80.0],[360.0,-80.0],[0.0,80.0],[-360.0,-80.0]]]}}",
         ""},
    };
    for (const auto& c : cases) {
        // Both failure types derive from std::exception, so this loop checks only the message. The
        // assertions after it check the types.
        const std::string error = errorOf<std::exception>([&] { decodeRegionDefinition(c.text); });
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The kinds of the two failures differ.
    EXPECT_THROW(decodeRegionDefinition("{}"), std::runtime_error);
    EXPECT_THROW(decodeRegionDefinition("{" + style + "\"min_zoom\":-1.0,\"pixel_ratio\":1.0" + bounds + "}"),
                 std::invalid_argument);
    // Out-of-range corners fail as GeoPoint does.
    EXPECT_EQ(
        errorOf<std::domain_error>([&] {
            // 95.0 is the first number and therefore a latitude. It fails when the corner is
            // built, with a third exception type that callers of the decoder must expect.
            decodeRegionDefinition("{" + style + "\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[95.0,0.0,1.0,1.0]}");
        }),
        "latitude must be between -90 and 90");
}

// The corners come north-east first, and decoding must sort them into the same bounds as
// south-west first.
TEST(OfflineRegionDefinition, DefaultsAndCornerOrder) {
    const auto d = decodeRegionDefinition(
                       "{\"style_url\":\"s\",\"min_zoom\":0.0,\"pixel_ratio\":1.0,\"bounds\":[30.0,40.0,-10.0,-20.0]}")
                       .get<PyramidRegionDefinition>();
    // An absent include_ideographs means true, so the encoder has to write false explicitly for a
    // pyramid() region to keep its flag.
    EXPECT_TRUE(d.includeIdeographs);
    EXPECT_TRUE(std::isinf(d.maxZoom));
    EXPECT_EQ(d.bounds, GeoBounds(GeoPoint(-10, -20), GeoPoint(30, 40)));
}

namespace {

// Gives each test a new database file in its own temporary directory, so region ids, tile counts
// and limits do not carry over between tests.
class OfflineRegions : public ::testing::Test {
protected:
    // Runs a statement on the database file by its path and not through db, so the checks see what
    // is stored and not what the object remembers. Rows come back separated by newlines.
    std::string sql(const std::string& text) const { return sqlite3(file, text); }

    static TileServerOptions aliasOptions() { return TileServerOptions::OstrelConfiguration(); }
    // The response holds its bytes through a shared pointer to a constant string, so copies of a
    // Response share one buffer.
    static Response data(std::string bytes) {
        Response response;
        response.data = std::make_shared<const std::string>(std::move(bytes));
        return response;
    }
    // Only x and the URL template vary between test tiles, so x alone identifies a tile in the SQL
    // checks. The default template is an ordinary one that does not count towards the alias limit.
    static Resource tile(int x, const std::string& urlTemplate = "https://t.example.com/{z}/{x}/{y}.pbf") {
        return Resource::tile(urlTemplate, 1, x, 0, 10, Resource::TileScheme::XYZ);
    }

    // Declaration order matters: file is built from dir, and db from file. Destruction runs in
    // reverse, so the database closes before its directory is deleted.
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("cache.db")).toStdString();
    std::unique_ptr<OfflineDatabase> db = std::make_unique<OfflineDatabase>(file, aliasOptions());
};

}  // namespace

TEST_F(OfflineRegions, CreateListReadUpdate) {
    auto a = db->createRegion(pyramid(), {1, 2, 3});
    ASSERT_TRUE(a);
    auto b = db->createRegion(GeometryRegionDefinition{"s", Point<double>(1, 2), 0, 3, 1, true}, {});
    ASSERT_TRUE(b);
    EXPECT_NE(a->id, b->id);

    auto list = db->listRegions();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);

    auto read = db->readRegion(a->id);
    // Two layers are checked. The outer result says whether the read worked, and the inner one
    // whether the region exists.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->metadata, (OfflineRegionMetadata{1, 2, 3}));
    EXPECT_EQ((*read)->definition.get<PyramidRegionDefinition>().bounds, pyramid().bounds);

    EXPECT_TRUE(db->updateRegionMetadata(a->id, {9}));
    EXPECT_EQ((*db->readRegion(a->id))->metadata, (OfflineRegionMetadata{9}));

    // Never created: empty, not an error.
    auto missing = db->readRegion(999);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A row with empty definition and metadata.
    sql("INSERT INTO regions (id, definition, description) VALUES (77, '', '')");
    auto empty = db->readRegion(77);
    // An id that exists but cannot be decoded is an error, unlike the unknown id 999. The
    // assertion also guarantees a stored exception, which rethrow_exception needs.
    ASSERT_FALSE(empty);
    try {
        std::rethrow_exception(empty.error());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Region 77 not found in database");
    }
    // Listing skips the undecodable row and keeps the others.
    EXPECT_EQ(db->listRegions()->size(), 2u);
}

TEST_F(OfflineRegions, CreateRefusesInvalidDefinitions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each comparison with NaN is false, so a test for min greater than max would not catch the
    // first two cases. Infinity is refused as minZoom even when maxZoom is infinite too.
    for (const auto& bad : {pyramid(nan, 5), pyramid(0, nan), pyramid(inf, inf), pyramid(0, 5, float(inf)),
                            pyramid(3, 2), pyramid(-1, 2)}) {
        auto created = db->createRegion(bad, {});
        ASSERT_FALSE(created);
        EXPECT_THROW(std::rethrow_exception(created.error()), std::invalid_argument);
    }
    // The refusal has to come before the insert, leaving no row behind.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "0");
}

TEST_F(OfflineRegions, CreateRefusesGeometriesThatWouldNotReadBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // JSON has no number for NaN or infinity, so such a coordinate could be stored only as text
    // that the decoder refuses. The third case has its bad value in the second point, so checking
    // the first point alone is not enough.
    for (const auto& geometry : {GeoGeometry(Point<double>(nan, 1)), GeoGeometry(Point<double>(1, inf)),
                                 GeoGeometry(LineString<double>{{0, 0}, {nan, 2}})}) {
        auto created = db->createRegion(GeometryRegionDefinition{"s", geometry, 0, 3, 1, true}, {});
        ASSERT_FALSE(created);
        EXPECT_THROW(std::rethrow_exception(created.error()), std::invalid_argument);
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "0");
    // A plain geometry still goes in and lists.
    ASSERT_TRUE(db->createRegion(GeometryRegionDefinition{"s", Point<double>(1, 2), 0, 3, 1, true}, {}));
    EXPECT_EQ(db->listRegions()->size(), 1u);
}

// Both regions link tile 1, while tile 2 belongs to a alone. Deleting a must drop its links
// without removing rows that b needs.
TEST_F(OfflineRegions, SharedTilesSurviveDeletingOneRegion) {
    auto a = *db->createRegion(pyramid(), {});
    auto b = *db->createRegion(pyramid(0, 2), {});
    OfflineRegionStatus statusA, statusB;
    db->storeRegionResources(a.id, {{tile(1), data("shared")}, {tile(2), data("only a")}}, statusA);
    db->storeRegionResources(b.id, {{tile(1), data("shared")}, {Resource::style("https://e/s.json"), data("{}")}},
                             statusB);
    EXPECT_EQ(statusA.completedResourceCount, 2u);
    EXPECT_EQ(statusA.completedTileCount, 2u);
    // "shared" and "only a" are 6 bytes each, so 12 in total.
    EXPECT_EQ(statusA.completedTileSize, 12u);
    // The resource count includes tiles: one tile and one style make 2, of which 1 is a tile.
    EXPECT_EQ(statusB.completedResourceCount, 2u);
    EXPECT_EQ(statusB.completedTileCount, 1u);

    // Computed from the stored links, this must agree with the status filled during the download:
    // 6 bytes for the tile and 2 for the style give 8.
    auto status = db->regionCompletedStatus(b.id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->completedResourceCount, 2u);
    EXPECT_EQ(status->completedResourceSize, 8u);
    EXPECT_EQ(status->completedTileCount, 1u);

    // Changes without a result return an exception pointer, and null means success.
    EXPECT_EQ(db->deleteRegion(a), nullptr);
    // Of the three links, the two of a are gone and b's link to tile 1 remains.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles"), "1");
    EXPECT_EQ(sql("SELECT data FROM tiles t JOIN region_tiles rt ON rt.tile_id = t.id"), "shared");
    // The tile only a linked is ambient now, still readable.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles"), "2");
    ASSERT_TRUE(db->get(tile(2)));

    // An unknown region id gives a zero status and not an error.
    auto none = db->regionCompletedStatus(12345);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->completedResourceCount, 0u);
    EXPECT_EQ(none->completedResourceSize, 0u);
}

// Region rows are exempt from the ambient limit only while a region links them. Here 20 tiles of
// 3000 bytes stay under a limit of 1024 until the region goes.
TEST_F(OfflineRegions, DeletedRegionRowsAreEvictedWhenOverTheMaximum) {
    auto a = *db->createRegion(pyramid(), {});
    OfflineRegionStatus status;
    std::vector<std::pair<Resource, Response>> batch;
    for (int i = 0; i < 20; ++i)
        batch.emplace_back(tile(i), data(std::string(3000, char('a' + i))));
    db->storeRegionResources(a.id, batch, status);
    EXPECT_EQ(db->setMaximumAmbientCacheSize(1024), nullptr);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles"), "20");  // region rows are not ambient
    // Deleting the region makes its tiles ambient and must also trigger eviction in the same call.
    // A single tile of 3000 bytes already exceeds 1024, so none can stay.
    EXPECT_EQ(db->deleteRegion(a), nullptr);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles"), "0");
}

TEST_F(OfflineRegions, InvalidateTouchesOnlyTheRegion) {
    auto a = *db->createRegion(pyramid(), {});
    OfflineRegionStatus status;
    Response fresh = data("x");
    fresh.expires = Timestamp(std::chrono::seconds(2000000000));
    db->storeRegionResources(a.id, {{tile(1), fresh}}, status);
    // Stored with put, this tile is ambient and linked to no region, so it serves as the control.
    db->put(tile(2), fresh);
    // Invalidating keeps the data but sets expires to 0 and must_revalidate to 1 on the region's
    // rows. Tile 2 keeps its expiry and its 0 flag.
    EXPECT_EQ(db->invalidateRegion(a.id), nullptr);
    EXPECT_EQ(sql("SELECT x || ':' || expires || ':' || must_revalidate FROM tiles ORDER BY x"),
              "1:0:1\n2:2000000000:0");
}

TEST_F(OfflineRegions, AliasTileLimit) {
    // The limit covers the whole database, not one region: the tiles of a and b add up below.
    db->setAliasTileLimit(3);
    auto a = *db->createRegion(pyramid(), {});
    auto b = *db->createRegion(pyramid(0, 3), {});
    const std::string alias = "ostrel://tiles/base/{z}/{x}/{y}.vector.pbf";
    OfflineRegionStatus status;
    db->storeRegionResources(a.id, {{tile(0, alias), data("0")}, {tile(1, alias), data("1")}}, status);
    EXPECT_EQ(db->aliasTileCount(), 2u);
    // Non-alias tiles never count.
    db->storeRegionResources(a.id, {{tile(5), data("plain")}}, status);
    EXPECT_EQ(db->aliasTileCount(), 2u);

    OfflineRegionStatus limited;
    try {
        // The count stands at 2. Tile 2 raises it to 3, which still fits, tile 3 raises it to 4
        // and throws, and tile 4 is never reached. The order of the batch therefore decides which
        // rows are stored.
        db->storeRegionResources(
            b.id, {{tile(2, alias), data("2")}, {tile(3, alias), data("3")}, {tile(4, alias), data("4")}}, limited);
        FAIL() << "no limit";
    } catch (const OstrelTileLimitExceededException& e) {
        EXPECT_STREQ(e.what(), "Ostrel tile limit exceeded");
    }
    // Written and linked up to and including the tile that hit the limit; the status is untouched.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles WHERE region_id = " + std::to_string(b.id)), "2");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles WHERE x = 4"), "0");
    // The caller's status is not updated when the batch throws, although two tiles were kept, so
    // it cannot be used to count what was stored.
    EXPECT_EQ(limited.completedResourceCount, 0u);

    // A tile another region already links is not newly used: no exception.
    OfflineRegionStatus again;
    EXPECT_NO_THROW(db->storeRegionResources(b.id, {{tile(0, alias), data("0")}}, again));
    EXPECT_EQ(again.completedResourceCount, 1u);
    // The check depends on the resource: with the limit used up, an alias tile is over it while an
    // ordinary tile is not.
    EXPECT_TRUE(db->exceedsAliasTileLimit(tile(9, alias)));
    EXPECT_FALSE(db->exceedsAliasTileLimit(tile(9)));
}

TEST_F(OfflineRegions, MergeSideDatabase) {
    // Main: one region with one old tile.
    auto region = *db->createRegion(pyramid(), {7});
    OfflineRegionStatus status;
    Response old = data("old");
    // The modified time decides which copy of tile 1 wins in the merge: 100 here against 200 in
    // the side database.
    old.modified = Timestamp(std::chrono::seconds(100));
    db->storeRegionResources(region.id, {{tile(1), old}}, status);

    // Side: the same region (same definition and metadata) with a newer tile 1, a new tile 2, and another region.
    const std::string sidePath = dir.filePath(QStringLiteral("side.db")).toStdString();
    {
        // The inner scope closes the side database before it is merged from its path.
        OfflineDatabase side(sidePath, aliasOptions());
        auto same = *side.createRegion(pyramid(), {7});
        auto other = *side.createRegion(pyramid(0, 5), {8});
        Response newer = data("new");
        newer.modified = Timestamp(std::chrono::seconds(200));
        OfflineRegionStatus s;
        side.storeRegionResources(same.id, {{tile(1), newer}, {tile(2), data("two")}}, s);
        side.storeRegionResources(other.id, {{Resource::style("https://e/s.json"), data("{}")}}, s);
        side.put(tile(99), data("ambient only"));
    }
    auto merged = db->mergeSideDatabase(sidePath);
    ASSERT_TRUE(merged) << (merged.error() ? "failed" : "");
    // Both side regions are reported, the one that matched as well as the one that was added.
    EXPECT_EQ(merged->size(), 2u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "2");
    EXPECT_EQ(sql("SELECT x || ':' || data FROM tiles ORDER BY x"), "1:new\n2:two");  // ambient rows not copied
    // The existing region gains a link to tile 2 and keeps a single link to tile 1, whose row was
    // updated in place of adding a second.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles WHERE region_id = " + std::to_string(region.id)), "2");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "1");
    EXPECT_EQ(sql("PRAGMA foreign_key_check"), "");
    bool sawMainId = false;
    for (const auto& r : *merged)
        sawMainId |= r.id == region.id;
    // A matched region has to come back under the id the main database already gave it, since
    // callers use that id for later calls.
    EXPECT_TRUE(sawMainId);
    // The side file must be detached after a successful merge, or it would still be listed here.
    EXPECT_EQ(sql("PRAGMA database_list").find("side"), std::string::npos);

    // Merging the same file again adds nothing.
    auto again = db->mergeSideDatabase(sidePath);
    ASSERT_TRUE(again);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "2");
}

TEST_F(OfflineRegions, MergeChecksVersionAndLimit) {
    const std::string oldSide = dir.filePath(QStringLiteral("old.db")).toStdString();
    // Builds a file that SQLite opens without trouble but whose user_version is not the expected
    // one, so the merge has to fail on the version check.
    sqlite3(oldSide, "CREATE TABLE regions (id INTEGER); PRAGMA user_version = 5;");
    auto result = db->mergeSideDatabase(oldSide);
    ASSERT_FALSE(result);
    try {
        std::rethrow_exception(result.error());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Merge database has incorrect user_version");
    }
    // Detached: the same name can be attached again.
    EXPECT_FALSE(db->mergeSideDatabase(oldSide));

    // The parent directory does not exist, so SQLite can neither open nor create the file. The
    // failure comes back as an error result and is not thrown.
    const std::string missing = dir.filePath(QStringLiteral("nodir/x.db")).toStdString();
    EXPECT_FALSE(db->mergeSideDatabase(missing));

    const std::string sidePath = dir.filePath(QStringLiteral("alias.db")).toStdString();
    {
        OfflineDatabase side(sidePath, aliasOptions());
        auto r = *side.createRegion(pyramid(), {});
        OfflineRegionStatus s;
        side.storeRegionResources(
            r.id,
            {{tile(1, "ostrel://tiles/{z}/{x}/{y}"), data("a")}, {tile(2, "ostrel://tiles/{z}/{x}/{y}"), data("b")}},
            s);
    }
    // The side region brings two alias tiles, one more than this limit. Unlike a download, which
    // keeps the tiles written before the exception, the merge is all or nothing.
    db->setAliasTileLimit(1);
    auto limited = db->mergeSideDatabase(sidePath);
    ASSERT_FALSE(limited);
    EXPECT_THROW(std::rethrow_exception(limited.error()), OstrelTileLimitExceededException);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "0");  // nothing changed
    db->setAliasTileLimit(2);
    // Two tiles against a limit of 2 pass, since only going beyond the limit is refused. The
    // success also shows that the failed attempt left nothing attached or locked.
    EXPECT_TRUE(db->mergeSideDatabase(sidePath));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles"), "2");
}

// The file itself, under its own name or another link to it, has nothing to
// add: its regions come back unchanged (attached twice, the merge waited on
// its own lock for ever).
TEST_F(OfflineRegions, MergingTheFileIntoItselfChangesNothing) {
    auto region = *db->createRegion(pyramid(), {7});
    OfflineRegionStatus status;
    db->storeRegionResources(region.id, {{tile(1), data("one")}}, status);
    const std::string hardLink = dir.filePath(QStringLiteral("hard.db")).toStdString();
    const std::string symbolicLink = dir.filePath(QStringLiteral("symbolic.db")).toStdString();
    // Both links reach the same file under another path, so comparing path strings would not be
    // enough to recognise it.
    std::filesystem::create_hard_link(file, hardLink);
    std::filesystem::create_symlink(file, symbolicLink);
    for (const auto& path : {file, hardLink, symbolicLink}) {
        const auto merged = db->mergeSideDatabase(path);
        ASSERT_TRUE(merged) << path;
        ASSERT_EQ(merged->size(), 1u) << path;
        EXPECT_EQ(merged->front().id, region.id);
        EXPECT_EQ(merged->front().metadata, OfflineRegionMetadata{7});
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM regions"), "1");
    EXPECT_EQ(sql("SELECT x || ':' || data FROM tiles"), "1:one");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles"), "1");
    // Still writable: no lock was left behind.
    EXPECT_TRUE(db->createRegion(pyramid(0, 5), {}));
}

// Alias tiles a merge brought count towards the limit of later downloads.
TEST_F(OfflineRegions, MergedAliasTilesCountTowardsTheLimit) {
    const std::string alias = "ostrel://tiles/{z}/{x}/{y}";
    db->setAliasTileLimit(3);
    auto region = *db->createRegion(pyramid(), {1});
    OfflineRegionStatus status;
    db->storeRegionResources(region.id, {{tile(1, alias), data("a")}, {tile(2, alias), data("b")}}, status);
    EXPECT_EQ(db->aliasTileCount(), 2u);

    const std::string sidePath = dir.filePath(QStringLiteral("side.db")).toStdString();
    {
        OfflineDatabase side(sidePath, aliasOptions());
        auto other = *side.createRegion(pyramid(0, 5), {2});
        OfflineRegionStatus s;
        side.storeRegionResources(other.id, {{tile(3, alias), data("c")}}, s);
    }
    ASSERT_TRUE(db->mergeSideDatabase(sidePath));
    // The merge adds its tile to the count at once: 2 + 1 = 3, exactly the limit. The next new
    // alias tile would make 4 and throws.
    EXPECT_EQ(db->aliasTileCount(), 3u);
    EXPECT_THROW(db->storeRegionResources(region.id, {{tile(4, alias), data("d")}}, status),
                 OstrelTileLimitExceededException);
}

// The region is created first, because nothing can be created afterwards. Refusals take the form
// each method uses for errors: an empty result or a non-null exception pointer. Listing still
// works.
TEST_F(OfflineRegions, ReadOnlyRefusesEveryChange) {
    auto region = *db->createRegion(pyramid(), {});
    db->setReadOnly(true);
    EXPECT_FALSE(db->createRegion(pyramid(), {}));
    EXPECT_NE(db->deleteRegion(region), nullptr);
    EXPECT_NE(db->invalidateRegion(region.id), nullptr);
    EXPECT_FALSE(db->updateRegionMetadata(region.id, {1}));
    // Even a merge of the file into itself, which would change nothing, is refused while
    // read-only.
    EXPECT_FALSE(db->mergeSideDatabase(file));
    EXPECT_TRUE(db->listRegions());
    EXPECT_EQ(db->listRegions()->size(), 1u);
}

// Definitions come from the database and from merged side databases: deep
// nesting is refused before any recursive reader sees it.
TEST(OfflineRegionDefinition, DeeplyNestedGeometryIsMalformed) {
    // Wraps one point in the given number of nested geometry collections. Each level opens an
    // object and an array, so 100 levels are already 200 brackets deep.
    const auto definition = [](std::size_t levels) {
        std::string geometry;
        for (std::size_t i = 0; i < levels; ++i)
            geometry += R"({"type":"GeometryCollection","geometries":[)";
        geometry += R"({"type":"Point","coordinates":[1.0,2.0]})";
        for (std::size_t i = 0; i < levels; ++i)
            geometry += "]}";
        return R"({"style_url":"s","min_zoom":0.0,"pixel_ratio":1.0,"geometry":)" + geometry + "}";
    };
    // 100 levels must still decode and 128 must not, so the bound lies between them. 20000 levels
    // show that the depth is checked before recursion could exhaust the stack.
    EXPECT_NO_THROW(decodeRegionDefinition(definition(100)));
    EXPECT_EQ(errorOf<std::exception>([&] { decodeRegionDefinition(definition(20000)); }),
              "Malformed offline region definition");
    EXPECT_EQ(errorOf<std::exception>([&] { decodeRegionDefinition(definition(128)); }),
              "Malformed offline region definition");
}

// The alias tiles counted belong to the file they were counted in.
TEST_F(OfflineRegions, AliasTileCountStartsAnewWithAnotherFile) {
    const std::string other = dir.filePath(QStringLiteral("other.db")).toStdString();
    const std::string alias = "ostrel://tiles/base/{z}/{x}/{y}.vector.pbf";
    // The lambdas capture db by reference, so they act on the database that the loop creates later
    // and not on the one present now.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"reset", [&] { ASSERT_EQ(db->reset(), nullptr); }},
        {"new path", [&] { db->changePath(other); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        db = std::make_unique<OfflineDatabase>(file, aliasOptions());
        // This is the database's own reset, which empties the file. The round before may have left
        // its region and tile there, and they would disturb the count.
        ASSERT_EQ(db->reset(), nullptr);
        db->setAliasTileLimit(2);
        auto full = *db->createRegion(pyramid(), {});
        OfflineRegionStatus status;
        db->storeRegionResources(full.id, {{tile(0, alias), data("0")}, {tile(1, alias), data("1")}}, status);
        ASSERT_EQ(db->aliasTileCount(), 2u);

        // The limit of 2 is used up at this point. If the old count survived the operation, the
        // single alias tile stored below would make 3 and throw.
        operation();
        EXPECT_EQ(db->aliasTileCount(), 0u);
        // A new region is needed because the id in full belongs to the contents that were just
        // left behind.
        auto fresh = db->createRegion(pyramid(), {});
        ASSERT_TRUE(fresh);
        OfflineRegionStatus freshStatus;
        EXPECT_NO_THROW(db->storeRegionResources(fresh->id, {{tile(5, alias), data("5")}}, freshStatus));
        EXPECT_EQ(freshStatus.completedTileCount, 1u);
        // This resets the pointer, not the database: it closes the file so that the other one can
        // be removed. In the reset round that file was never made, and the failed removal is
        // ignored.
        db.reset();
        std::remove(other.c_str());
    }
}

// A host with many regions lists, renames and deletes them without the
// time growing with the square of their number; large metadata round-trips.
TEST_F(OfflineRegions, ManyRegionsAndLargeMetadata) {
    QElapsedTimer timer;
    timer.start();
    std::vector<OfflineRegion> regions;
    for (int i = 0; i < 1000; ++i) {
        // The metadata holds the low and the high byte of i, so each region differs from the rest.
        // For i = 300 they are 44 and 1.
        auto region = db->createRegion(pyramid(0, i % 10), {std::uint8_t(i), std::uint8_t(i >> 8)});
        ASSERT_TRUE(region);
        regions.push_back(*region);
    }
    auto list = db->listRegions();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1000u);
    // The new metadata is derived from the id, so the check after the deletions can tell whether a
    // row kept its own value. The byte wraps: id 300 gives 44.
    for (auto& region : regions)
        ASSERT_TRUE(db->updateRegionMetadata(region.id, {std::uint8_t(region.id), 7}));
    // Deletes every second region in creation order, starting with the first, which leaves 500.
    for (std::size_t i = 0; i < regions.size(); i += 2)
        ASSERT_EQ(db->deleteRegion(regions[i]), nullptr);
    list = db->listRegions();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 500u);
    for (const auto& region : *list) {
        EXPECT_EQ(region.id % 2, 0);  // ids start at 1: the odd ones went
        EXPECT_EQ(region.metadata, (OfflineRegionMetadata{std::uint8_t(region.id), 7}));
    }
    // Elapsed time is in milliseconds, so creating, listing, updating and deleting together have
    // 60 seconds. The large metadata below is not timed.
    EXPECT_LT(timer.elapsed(), 60000);

    OfflineRegionMetadata big(10 * 1024 * 1024);
    // i * 7 alone repeats every 256 bytes, so the shifted term changes the pattern every 4096
    // bytes: byte 0 is 0 and byte 4096 is 1. A lost or swapped block of that size next to its
    // neighbour would therefore show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7 + (i >> 12));
    auto large = db->createRegion(pyramid(), big);
    ASSERT_TRUE(large);
    auto read = db->readRegion(large->id);
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE((*read)->metadata == big);
}
