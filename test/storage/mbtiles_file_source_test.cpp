/*
 * Checks how tiles and TileJSON documents are served from MBTiles archives, which are SQLite
 * databases. Some tests read fixture archives and use the sqlite3 tool as an independent view of
 * the stored rows; others write a small archive with just the rows they need. A request for the
 * bare archive URL yields a document built from the metadata table, while a tile request adds a
 * file query and yields the tile's bytes. Archives number their rows from the bottom and requests
 * from the top, so expected rows are flipped throughout.
 */
#include <support/storage_test_support.hpp>
#include "sqlite_test_support.hpp"

#include <vdr/storage/archive_limits.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/mbtiles_file_source.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/rapidjson.hpp>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;

namespace {

// Ends in a slash, so tests append the file name directly.
const std::string fixtures = std::string(VELDRA_FIXTURES) + "/storage/mbtiles/";

// The blob of one stored tile, as the sqlite3 tool reads it (hex decoded).
std::string storedTile(const std::string& file, int z, int column, int row) {
    // The blob is read as hex so that zero bytes and line breaks survive the tool's text output. A
    // missing tile gives an empty string. The row is the archive's own, counted from the bottom,
    // so callers do the flip.
    return unhex(sqlite3(file, "SELECT hex(tile_data) FROM tiles WHERE zoom_level = " + std::to_string(z) +
                                   " AND tile_column = " + std::to_string(column) +
                                   " AND tile_row = " + std::to_string(row)));
}

// Each test gets its own directory, options and source, so no opened archive is carried over from
// one test to the next.
class MBTilesSourceTest : public ::testing::Test {
protected:
    Response fetch(const Resource& resource) {
        Collector collector;
        auto handle = source->request(resource, collector.callback());
        EXPECT_TRUE(collector.waitForCount(1)) << resource.url;
        // After a timeout this returns a blank response, so the caller's own checks fail instead
        // of an index into an empty vector.
        return collector.responses.empty() ? Response() : collector.responses[0];
    }
    Response tile(const std::string& url, int z, int x, int y) {
        // The placeholders are filled in from x, y and z. The suffix is .pbf even when a test asks
        // a raster archive, and the tile is still found, so the extension plays no part in the
        // lookup.
        return fetch(Resource::tile(url + "?file={x}/{y}/{z}.pbf", 1, x, y, std::int8_t(z), Resource::TileScheme::XYZ));
    }
    // Makes an archive of our own with the given metadata rows and tile zooms.
    std::string makeArchive(const std::string& name, const std::string& metadataRows, const std::string& extra = "") {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        sqlite3(path,
                "CREATE TABLE metadata (name TEXT, value TEXT); CREATE TABLE tiles (zoom_level INTEGER, tile_column "
                "INTEGER, tile_row INTEGER, tile_data BLOB);" +
                    metadataRows + extra);
        return path;
    }
    // A response without data gives a null document, for which IsObject() is false.
    static rapidjson::Document parse(const Response& response) {
        rapidjson::Document doc;
        if (response.data)
            doc.Parse(response.data->c_str());
        return doc;
    }
    // RapidJSON keeps members in the order they were written, so the result also shows which part
    // of the document came first.
    static std::vector<std::string> memberNames(const rapidjson::Document& doc) {
        std::vector<std::string> names;
        if (!doc.IsObject())
            return names;
        for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
            names.emplace_back(it->name.GetString());
        return names;
    }

    // The order matters: source is built from options, and members are destroyed in reverse, so
    // the source is gone before the directory with its archives is removed.
    QTemporaryDir dir;
    StorageOptions options = uniqueOptions();
    std::unique_ptr<MBTilesFileSource> source = std::make_unique<MBTilesFileSource>(options, ClientOptions());
};

}  // namespace

TEST_F(MBTilesSourceTest, CanRequestOnlyItsScheme) {
    EXPECT_TRUE(source->canRequest(Resource::source("mbtiles:///data/world.mbtiles")));
    EXPECT_FALSE(source->canRequest(Resource::source("pmtiles:///data/world.pmtiles")));
    // The scheme decides, not the .mbtiles extension.
    EXPECT_FALSE(source->canRequest(Resource::source("file:///data/world.mbtiles")));
    // The registry makes it for its type.
    auto shared = FileSourceRegistry::get().getFileSource(FileSourceType::Mbtiles, options, ClientOptions());
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->canRequest(Resource::source("mbtiles:///x.mbtiles")));
}

TEST_F(MBTilesSourceTest, SourceUrlsMustBeAbsoluteAndExist) {
    // Two slashes followed by a name leave a path without a leading slash, which counts as
    // relative. The third row shows that escapes are decoded before the lookup, as its message has
    // a space where the URL has %20.
    struct Case {
        std::string url;
        Reason reason;
        std::string message;
    } cases[] = {
        {"mbtiles://relative/file.mbtiles", Reason::Other, "MBTilesFileSource only supports absolute path urls"},
        {"mbtiles:///no/such/place.mbtiles", Reason::NotFound, "path not found: /no/such/place.mbtiles"},
        {"mbtiles:///no/such%20place.mbtiles", Reason::NotFound, "path not found: /no/such place.mbtiles"},
    };
    for (const auto& c : cases) {
        const Response response = fetch(Resource::source(c.url));
        ASSERT_TRUE(response.error) << c.url;
        EXPECT_EQ(response.error->reason, c.reason) << c.url;
        EXPECT_EQ(response.error->message, c.message);
    }
    // A tile resource is not validated up front: the worker answers.
    const Response relativeTile = tile("mbtiles://relative/file.mbtiles", 0, 0, 0);
    ASSERT_TRUE(relativeTile.error);
    EXPECT_EQ(relativeTile.error->reason, Reason::Other);
    // The same URL gave a different message in the table above, because here the failure comes
    // from opening the database.
    EXPECT_EQ(relativeTile.error->message, "Error opening the database.");
}

TEST_F(MBTilesSourceTest, GdalVectorArchiveTilesAreFlippedAndInflated) {
    const std::string file = fixtures + "vector.mbtiles";
    const std::string url = "mbtiles://" + file;
    // Counts the tiles whose bytes were really compared, as the loop would also pass on an archive
    // with no tiles.
    int checked = 0;
    for (int z = 0; z <= 3; ++z) {
        // A zoom level has 2^z tiles on each side, so zooms 0 to 3 cover 1 + 4 + 16 + 64 = 85
        // requests.
        const int dim = 1 << z;
        for (int x = 0; x < dim; ++x) {
            for (int y = 0; y < dim; ++y) {
                // The top row y = 0 is stored as the highest row, dim - 1. At zoom 3, y = 1 is row
                // 6.
                const std::string stored = storedTile(file, z, x, dim - 1 - y);
                const Response response = tile(url, z, x, y);
                ASSERT_FALSE(response.error) << z << "/" << x << "/" << y;
                // A gap in the archive is a normal answer without content, not an error.
                if (stored.empty()) {
                    EXPECT_TRUE(response.noContent);
                    EXPECT_FALSE(response.data);
                    continue;
                }
                // If the fixture held plain tiles, the comparison below would say nothing about
                // inflating them.
                ASSERT_TRUE(util::isCompressed(stored));
                ASSERT_TRUE(response.data);
                EXPECT_FALSE(response.noContent);
                EXPECT_EQ(*response.data, util::decompress(stored)) << z << "/" << x << "/" << y;
                EXPECT_FALSE(util::isCompressed(*response.data));
                // The etag is the request URL with its placeholders filled in, so it differs from
                // tile to tile.
                EXPECT_EQ(response.etag, url + "?file=" + std::to_string(x) + "/" + std::to_string(y) + "/" +
                                             std::to_string(z) + ".pbf");
                // The latest possible time, so a tile from an archive never goes stale.
                EXPECT_EQ(response.expires, Timestamp::max());
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 8);
}

TEST_F(MBTilesSourceTest, RowIsCountedFromTheBottom) {
    // At zoom 3 there are 8 rows, so y = 1 is stored as row 8 - 1 - 1 = 6. Row 1 is filled as
    // well, so a lookup without the flip would return the wrong text and not just an empty answer.
    const std::string path =
        makeArchive("rows.mbtiles", "INSERT INTO metadata VALUES ('format', 'png');",
                    "INSERT INTO tiles VALUES (3, 2, 6, 'row six'); INSERT INTO tiles VALUES (3, 2, 1, 'row one');");
    const Response response = tile("mbtiles://" + path, 3, 2, 1);
    ASSERT_TRUE(response.data);
    EXPECT_EQ(*response.data, "row six");
}

TEST_F(MBTilesSourceTest, GdalRasterArchiveTilesAreDeliveredAsStored) {
    const std::string file = fixtures + "raster.mbtiles";
    const Response response = tile("mbtiles://" + file, 1, 1, 0);
    ASSERT_TRUE(response.data);
    const std::string stored = storedTile(file, 1, 1, 1);  // row 1 from the bottom is y 0
    // Bytes 1 to 3 of a PNG file spell its name. This confirms that the fixture holds an image
    // before the answer is compared with it.
    EXPECT_EQ(stored.substr(1, 3), "PNG");
    EXPECT_EQ(*response.data, stored);

    const auto doc = parse(fetch(Resource::source("mbtiles://" + file)));
    ASSERT_TRUE(doc.IsObject());
    // The extension in the template follows the archive's format, and the template repeats the
    // archive URL so that tile requests come back to the same file.
    EXPECT_STREQ(doc["tiles"][0].GetString(), ("mbtiles://" + file + "?file={x}/{y}/{z}.png").c_str());
    ASSERT_TRUE(doc.HasMember("bounds"));
    EXPECT_DOUBLE_EQ(doc["bounds"][0].GetDouble(), -180.0);
    // Bounds run west, south, east, north, so index 3 is the northern edge, here the latitude
    // where the square Web Mercator map ends.
    EXPECT_DOUBLE_EQ(doc["bounds"][3].GetDouble(), 85.0511287776451042);
    EXPECT_EQ(doc["minzoom"].GetInt(), 0);
    EXPECT_EQ(doc["maxzoom"].GetInt(), 1);
    EXPECT_DOUBLE_EQ(doc["scale"].GetDouble(), 1.0);
    EXPECT_STREQ(doc["scheme"].GetString(), "xyz");
}

TEST_F(MBTilesSourceTest, MissingTileHasNoContentAndNoError) {
    const Response response = tile("mbtiles://" + fixtures + "vector.mbtiles", 9, 0, 0);
    EXPECT_FALSE(response.error);
    EXPECT_TRUE(response.noContent);
    EXPECT_FALSE(response.data);
}

TEST_F(MBTilesSourceTest, VectorTileJSON) {
    const std::string path = makeArchive("pbf.mbtiles",
                                         "INSERT INTO metadata VALUES ('format', 'pbf');"
                                         "INSERT INTO metadata VALUES ('bounds', '-180,-85,180,85');"
                                         "INSERT INTO metadata VALUES ('minzoom', '0');"
                                         "INSERT INTO metadata VALUES ('maxzoom', '14');"
                                         "INSERT INTO metadata VALUES ('scheme', 'tms');"
                                         "INSERT INTO metadata VALUES ('tilejson', '3.0.0');");
    const Response response = fetch(Resource::source("mbtiles://" + path));
    ASSERT_FALSE(response.error);
    ASSERT_TRUE(response.data);
    const auto doc = parse(response);
    // Vector archives get no "bounds" member even though the metadata has one; the bounds serve
    // only to work out the center.
    EXPECT_EQ(memberNames(doc),
              (std::vector<std::string>{"tiles", "center", "format", "maxzoom", "minzoom", "scheme", "tilejson"}));
    EXPECT_STREQ(doc["tiles"][0].GetString(), ("mbtiles://" + path + "?file={x}/{y}/{z}.pbf").c_str());
    // The center is the middle of the bounds and of the zoom range: (-180 + 180) / 2, (-85 + 85) /
    // 2 and (0 + 14) / 2 = 7.
    EXPECT_NE(response.data->find("\"center\":[0.0,0.0,7]"), std::string::npos) << *response.data;
    // The zoom is written as a whole number while the two coordinates are written with a decimal
    // point.
    EXPECT_TRUE(doc["center"][2].IsInt());
    // The metadata says tms, but the source flips rows itself, so the document has to announce xyz
    // or the flip would be made twice. The tilejson version from the metadata is replaced in the
    // same way.
    EXPECT_STREQ(doc["scheme"].GetString(), "xyz");
    EXPECT_STREQ(doc["tilejson"].GetString(), "2.0.0");
    EXPECT_EQ(doc["maxzoom"].GetInt(), 14);
}

TEST_F(MBTilesSourceTest, RasterTileJSONAddsBoundsAndScale) {
    // The second pass leaves the format row out and expects the same document, so png is the
    // default format.
    for (const char* formatRow : {"INSERT INTO metadata VALUES ('format', 'png');", ""}) {
        // The two passes need different file names because they share one directory.
        const std::string path = makeArchive(std::string("png") + (*formatRow ? "1" : "2") + ".mbtiles",
                                             std::string(formatRow) +
                                                 "INSERT INTO metadata VALUES ('bounds', '-180,-85,180,85');"
                                                 "INSERT INTO metadata VALUES ('minzoom', '0');"
                                                 "INSERT INTO metadata VALUES ('maxzoom', '14');");
        const Response response = fetch(Resource::source("mbtiles://" + path));
        ASSERT_TRUE(response.data);
        // The text itself is searched, which checks the order of the members and the way numbers
        // are written, and not only their values.
        EXPECT_NE(response.data->find("\"bounds\":[-180.0,-85.0,180.0,85.0],\"center\":[0.0,0.0,7]"), std::string::npos)
            << *response.data;
        EXPECT_NE(response.data->find("\"scale\":1.0"), std::string::npos);
        EXPECT_NE(response.data->find("?file={x}/{y}/{z}.png\""), std::string::npos);
    }
}

TEST_F(MBTilesSourceTest, ZoomRangeComesFromTheTilesWhenMissing) {
    std::string tiles;
    // No zoom rows are written, so the range has to come from the lowest and highest zoom_level in
    // the tiles table.
    for (int z = 2; z <= 9; ++z)
        tiles += "INSERT INTO tiles VALUES (" + std::to_string(z) + ", 0, 0, 'x');";
    const std::string path = makeArchive("zooms.mbtiles", "INSERT INTO metadata VALUES ('format', 'pbf');", tiles);
    const auto doc = parse(fetch(Resource::source("mbtiles://" + path)));
    EXPECT_EQ(doc["minzoom"].GetInt(), 2);
    EXPECT_EQ(doc["maxzoom"].GetInt(), 9);
}

TEST_F(MBTilesSourceTest, BadBoundsAnswerAnError) {
    // Bounds need four numbers and this row has three. The whole document is refused, where
    // leaving out the bounds would hide the problem.
    const std::string path = makeArchive("bounds.mbtiles",
                                         "INSERT INTO metadata VALUES ('bounds', '1,2,3');"
                                         "INSERT INTO metadata VALUES ('minzoom', '0');"
                                         "INSERT INTO metadata VALUES ('maxzoom', '1');");
    const Response response = fetch(Resource::source("mbtiles://" + path));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Reason::Other);
    EXPECT_EQ(response.error->message, "");
    EXPECT_FALSE(response.data);
}

// Numbers that JSON cannot hold must not cut the document short while it is
// answered as a success.
TEST_F(MBTilesSourceTest, MetadataNumbersJsonCannotHoldAnswerErrors) {
    struct Case {
        const char* rows;
        bool refused;
        const char* member;  // when accepted: expected in the text
    };
    // JSON has no form for infinity or NaN, and 1e999 overflows a double to infinity. The accepted
    // rows sit at the edge of a range: 1e308 + 1e308 would overflow before being halved, yet the
    // center must still be 1e308, and two zooms of 2147483647 must average to that number without
    // overflowing a 32-bit sum.
    const Case cases[] = {
        {"('bounds', '1,2,3,1e999')", true, nullptr},
        {"('bounds', 'nan,2,3,4')", true, nullptr},
        {"('bounds', '-inf,2,3,4')", true, nullptr},
        {"('scale', 'nan')", true, nullptr},
        {"('scale', 'infinity')", true, nullptr},
        {"('bounds', '1e308,-1e308,1e308,-1e308')", false, "\"center\":[1e308,-1e308,3]"},
        {"('bounds', '0,0,0,0'),('minzoom','2147483647'),('maxzoom','2147483647')", false,
         "\"center\":[0.0,0.0,2147483647]"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // The case's rows are inserted after the default zooms 2 and 4, so a later row with the
        // same name must win, as the last case expects. The other accepted case keeps the defaults
        // and gets (2 + 4) / 2 = 3 as its center zoom.
        const std::string path = makeArchive("numbers" + std::to_string(index++) + ".mbtiles",
                                             std::string("INSERT INTO metadata VALUES ('minzoom', '2'),('maxzoom', "
                                                         "'4');INSERT INTO metadata VALUES ") +
                                                 c.rows + ";");
        const Response response = fetch(Resource::source("mbtiles://" + path));
        if (c.refused) {
            ASSERT_TRUE(response.error);
            EXPECT_EQ(response.error->reason, Reason::Other);
            EXPECT_FALSE(response.data);
            continue;
        }
        ASSERT_FALSE(response.error) << response.error->message;
        ASSERT_TRUE(response.data);
        // Parsing the full text catches a document that was cut off in the middle, which the
        // search below could miss.
        EXPECT_TRUE(parse(response).IsObject()) << *response.data;
        EXPECT_NE(response.data->find(c.member), std::string::npos) << *response.data;
    }
}

TEST_F(MBTilesSourceTest, JsonRowLeadsTheDocument) {
    const std::string gdalDoc = sqlite3(fixtures + "vector.mbtiles", "SELECT COUNT(*) FROM metadata WHERE name='json'");
    // The checks below depend on the fixture having a json row, so that is confirmed first.
    ASSERT_EQ(gdalDoc, "1");
    const auto doc = parse(fetch(Resource::source("mbtiles://" + fixtures + "vector.mbtiles")));
    ASSERT_TRUE(doc.IsObject());
    const auto names = memberNames(doc);
    ASSERT_FALSE(names.empty());
    // Members of the json row come before those the source adds itself, such as "tiles".
    EXPECT_EQ(names.front(), "vector_layers");
    EXPECT_STREQ(doc["vector_layers"][0]["id"].GetString(), "places");
    EXPECT_STREQ(doc["name"].GetString(), "places");

    // A json row that does not parse leaves the document as it was.
    const std::string path = makeArchive("badjson.mbtiles",
                                         "INSERT INTO metadata VALUES ('json', '{\"vector_layers\":[]}');"
                                         "INSERT INTO metadata VALUES ('json', '{broken');"
                                         "INSERT INTO metadata VALUES ('format', 'pbf');");
    const auto kept = parse(fetch(Resource::source("mbtiles://" + path)));
    EXPECT_EQ(memberNames(kept).front(), "vector_layers");
}

TEST_F(MBTilesSourceTest, BrokenArchivesAnswerErrorsAndRetry) {
    const std::string path = dir.filePath(QStringLiteral("notyet.mbtiles")).toStdString();
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("not a database at all, just text that is long enough to be read as a header......", f);
        // Closing the file writes the buffered text to disk before the source opens it.
        std::fclose(f);
    }
    // The tile and the document are asked for separately, as each has to report the unreadable
    // file as an error.
    const Response broken = tile("mbtiles://" + path, 0, 0, 0);
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->reason, Reason::Other);
    const Response brokenJSON = fetch(Resource::source("mbtiles://" + path));
    ASSERT_TRUE(brokenJSON.error);
    EXPECT_EQ(brokenJSON.error->reason, Reason::Other);
    EXPECT_FALSE(brokenJSON.error->message.empty());

    // Once the file is a real archive, the next tile request opens it.
    std::remove(path.c_str());
    // The old file has to be removed first, since the sqlite3 tool could not create tables in a
    // file of plain text. The metadata table stays empty, so the tile must be served without a
    // format row.
    makeArchive("notyet.mbtiles", "", "INSERT INTO tiles VALUES (0, 0, 0, 'now');");
    const Response fixed = tile("mbtiles://" + path, 0, 0, 0);
    ASSERT_TRUE(fixed.data);
    // The text is not compressed, so it comes back exactly as stored. The earlier failure must not
    // be remembered for this path.
    EXPECT_EQ(*fixed.data, "now");
}

// A few kilobytes of compressed zeros must not claim gigabytes of memory (a
// gigabyte per tile took 31 s and 2.2 GB for one still image): past the bound
// the tile is an error, as in the other archive kind.
TEST_F(MBTilesSourceTest, InflatedTilesAreBounded) {
    // The bound is inclusive: a tile of exactly maximumArchiveTileBytes is delivered, and a single
    // byte more is refused.
    const std::string largest = util::compress(std::string(maximumArchiveTileBytes, '\0'), 31);
    const std::string beyond = util::compress(std::string(maximumArchiveTileBytes + 1, 'x'), 15);
    // Both blobs are written as SQL hex literals. They lie at zoom 1 in row 1, which is y = 0 in
    // the requests below, in columns 0 and 1.
    const std::string path = makeArchive("bomb.mbtiles", "",
                                         "INSERT INTO tiles VALUES (1, 0, 1, X'" + hex(largest) +
                                             "'); INSERT INTO tiles VALUES (1, 1, 1, X'" + hex(beyond) + "');");
    const Response kept = tile("mbtiles://" + path, 1, 0, 0);
    // The error is looked at only if there is one, so a failure without data or error still prints
    // cleanly.
    ASSERT_TRUE(kept.data) << (kept.error ? kept.error->message : "");
    EXPECT_EQ(kept.data->size(), maximumArchiveTileBytes);
    const Response refused = tile("mbtiles://" + path, 1, 1, 0);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->reason, Reason::Other);
    // The message names the bound and not the tile's full size, and no partly inflated data comes
    // with it.
    EXPECT_EQ(refused.error->message,
              "decompressed data exceeds " + std::to_string(maximumArchiveTileBytes) + " bytes");
    EXPECT_FALSE(refused.data);
}

TEST_F(MBTilesSourceTest, OptionsAreKept) {
    StorageOptions changed = uniqueOptions();
    changed.withCachePath("/tmp/elsewhere.db");
    source->setResourceOptions(changed.clone());
    // The source must report the options set last, not those it was built with.
    EXPECT_EQ(source->getResourceOptions().cachePath(), "/tmp/elsewhere.db");
}

TEST(MBTilesCompression, IsCompressedTable) {
    struct Case {
        std::string bytes;
        bool compressed;
    } cases[] = {
        {std::string("\x1f\x8b\x08", 3), true},
        {std::string("\x1f\x8b", 2), false},
        {std::string("\x78\x9c\x01", 3), true},
        {std::string("\x78\x01\x00", 3), true},
        {std::string("\x78\x5e\x00", 3), true},
        {std::string("\x78\xda\x00", 3), true},
        {std::string("\x78\x9d\x00", 3), false},
        {std::string("\x89PNG", 4), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::isCompressed(c.bytes), c.compressed);
}
