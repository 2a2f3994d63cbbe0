/*
 * Checks the ambient part of OfflineDatabase, the rows of tiles and resources that no region
 * refers to. Tests write through put() and read through get() or readEntry(), while the sqlite3
 * tool works on the same file from a second connection to prepare access times, add region rows
 * and inspect what was stored. The tool's figures are thus independent of the object under test.
 * They cover packing, keys, access times, eviction in rounds of 50 rows and the running size,
 * which the object measures once and then moves with each write. Access times have to be set by
 * hand wherever the order of eviction matters, because writes within one second share theirs.
 */
#include <vdr/storage/offline_database.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/io.hpp>

#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vdr;
using vdr::test::hex;
using vdr::test::LogCapture;
using vdr::test::unhex;

namespace {

// The same seed gives the same bytes on each run. Random bytes do not get shorter when deflated,
// so such an entry is stored raw and its stored size equals the size asked for, which the size and
// eviction tests count on. The bound of 256 is exclusive, giving 0 to 255.
std::string randomBytes(std::size_t size, quint32 seed) {
    QRandomGenerator random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

Response dataResponse(std::string data) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(data));
    return response;
}

// The coordinates come as x, y, z, while the ratio and template default to those shared by most
// tests. A test that inserts a row by SQL must use the same template and a ratio of 1 for get() to
// find it.
Resource tileResource(std::int32_t x, std::int32_t y, std::int8_t z, float ratio = 1,
                      const std::string& urlTemplate = "https://tiles.example.com/{z}/{x}/{y}.pbf") {
    return Resource::tile(urlTemplate, ratio, x, y, z, Resource::TileScheme::XYZ);
}

// The file path is built from dir, so dir has to be declared before it. TearDown closes the
// database before the members go, since the temporary directory deletes its content when it is
// destroyed.
class AmbientCache : public ::testing::Test {
protected:
    void SetUp() override { db = std::make_unique<OfflineDatabase>(file, TileServerOptions()); }
    void TearDown() override { db.reset(); }

    // Each call is a connection of its own, so settings and last_insert_rowid() do not carry over
    // to the next. Statements that depend on each other must go into one text.
    std::string sql(const std::string& text) const { return vdr::test::sqlite3(file, text); }

    // The ambient size, summed by the sqlite3 tool over every column.
    std::uint64_t independentAmbientSize() const {
        // LENGTH gives bytes for a blob and the number of characters for text or a number. SUM
        // over no rows is NULL, so the outer IFNULL turns an empty table into 0, which stoull can
        // parse.
        const std::string tiles = sql(
            "SELECT IFNULL(SUM(IFNULL(LENGTH(data),0)+LENGTH(id)+LENGTH(url_template)+LENGTH(pixel_ratio)+LENGTH(x)+"
            "LENGTH(y)+LENGTH(z)+IFNULL(LENGTH(expires),0)+IFNULL(LENGTH(modified),0)+IFNULL(LENGTH(etag),0)+"
            "LENGTH(compressed)+LENGTH(accessed)+LENGTH(must_revalidate)),0) FROM tiles WHERE id NOT IN (SELECT "
            "tile_id FROM region_tiles)");
        const std::string resources = sql(
            "SELECT IFNULL(SUM(IFNULL(LENGTH(data),0)+LENGTH(id)+LENGTH(url)+LENGTH(kind)+IFNULL(LENGTH(expires),0)+"
            "IFNULL(LENGTH(modified),0)+IFNULL(LENGTH(etag),0)+LENGTH(compressed)+LENGTH(accessed)+"
            "LENGTH(must_revalidate)),0) FROM resources WHERE id NOT IN (SELECT resource_id FROM region_resources)");
        return std::stoull(tiles) + std::stoull(resources);
    }

    LogCapture log;
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("cache.db")).toStdString();
    std::unique_ptr<OfflineDatabase> db;
};

}  // namespace

// put() returns whether a row was inserted and how many bytes its data takes in the file. For the
// noise that is the full 1000, for the repetitive text the length of the packed stream.
TEST_F(AmbientCache, StoresCompressedOnlyWhenShorter) {
    const std::string noise = randomBytes(1000, 1);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "{\"layer\":\"water\",\"index\":" + std::to_string(i) + "}";

    const auto rawResult = db->put(Resource::source("https://example.com/noise"), dataResponse(noise));
    EXPECT_EQ(rawResult, std::make_pair(true, std::uint64_t(1000)));
    const auto textResult = db->put(Resource::style("https://example.com/style.json"), dataResponse(text));
    EXPECT_TRUE(textResult.first);
    EXPECT_LT(textResult.second, text.size());
    // What is stored is a zlib stream of the text, and the size reported is its length.
    const std::string stored =
        unhex(sql("SELECT hex(data) FROM resources WHERE url = 'https://example.com/style.json'"));
    EXPECT_EQ(stored.size(), textResult.second);
    // The 15 is zlib's window size and selects the zlib wrapper. Gzip data, as used in the next
    // test, is 15 + 16 = 31.
    EXPECT_EQ(util::decompress(stored, 15), text);

    // The columns are url, compressed, stored length and kind, so the noise row ends in 0:1000:2.
    // The kind is 2 for a source and 1 for a style.
    EXPECT_EQ(sql("SELECT url || ':' || compressed || ':' || length(data) || ':' || kind FROM resources ORDER BY id"),
              "https://example.com/noise:0:1000:2\nhttps://example.com/style.json:1:" +
                  std::to_string(textResult.second) + ":1");

    const auto back = db->get(Resource::style("https://example.com/style.json"));
    ASSERT_TRUE(back && back->data);
    EXPECT_EQ(*back->data, text);
    EXPECT_FALSE(back->noContent);
    // readEntry() returns the response together with the stored size, where get() returns the
    // response alone.
    const auto entry = db->readEntry(Resource::source("https://example.com/noise"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry->first.data, noise);
    EXPECT_EQ(entry->second, 1000u);
}

// Gzipped tiles and images are not deflated again: they are stored as they
// came, even where deflate would have made them shorter.
TEST_F(AmbientCache, StoresCompressedFormatsAsTheyCame) {
    using namespace std::string_literals;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "{\"layer\":\"roads\",\"id\":" + std::to_string(i) + "}";
    // The zeros would deflate to a small fraction of 8000 bytes. A row that still holds them in
    // full was therefore left alone because of its signature and not because packing failed to
    // help.
    const std::string zeros(8000, '\0');
    // The s suffix builds each string with its full length. As a plain character pointer, the WebP
    // header would end at its first zero byte, before the part that identifies the format.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"gzip", util::compress(text, 31)},          {"zlib", util::compress(text, 15)},
        {"png", "\x89PNG\r\n\x1a\n"s + zeros},       {"jpeg", "\xff\xd8\xff\xe0"s + zeros},
        {"webp", "RIFF\x10\0\0\0WEBPVP8 "s + zeros},
    };
    // Each format gets its own column number and so its own row. After the five cases x is 5, a
    // free key for the unsigned data below.
    std::int32_t x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Resource tile = tileResource(x, 0, 14);
        EXPECT_EQ(db->put(tile, dataResponse(c.bytes)), std::make_pair(true, std::uint64_t(c.bytes.size())));
        EXPECT_EQ(sql("SELECT compressed || ':' || hex(data) FROM tiles WHERE x = " + std::to_string(x)),
                  "0:" + hex(c.bytes));
        const auto back = db->readEntry(tile);
        ASSERT_TRUE(back && back->first.data);
        EXPECT_EQ(*back->first.data, c.bytes);
        EXPECT_EQ(back->second, c.bytes.size());
        ++x;
    }
    // The same bytes without the signature do shrink, and are stored compressed.
    const auto plain = db->put(tileResource(x, 0, 14), dataResponse(zeros));
    EXPECT_LT(plain.second, zeros.size());
    EXPECT_EQ(sql("SELECT compressed FROM tiles WHERE x = " + std::to_string(x)), "1");
    const auto back = db->get(tileResource(x, 0, 14));
    ASSERT_TRUE(back && back->data);
    EXPECT_EQ(*back->data, zeros);
}

// Tiles and everything else are packed with a search for repeats, which keeps
// text, glyph ranges and real tiles far smaller than Huffman codes alone.
TEST_F(AmbientCache, PacksTextWithASearchForRepeats) {
    // The text has 10 lines of 24 characters, 90 of 25 and 200 of 26, 7690 bytes together. Both
    // entries must therefore take fewer than 1538 bytes.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "{\"layer\":\"roads\",\"id\":" + std::to_string(i) + "}";
    const auto style = db->put(Resource::style("https://example.com/style.json"), dataResponse(text));
    EXPECT_LT(style.second, text.size() / 5);
    const auto tile = db->put(tileResource(0, 0, 0), dataResponse(text));
    EXPECT_LT(tile.second, text.size() / 5);
    // Each table holds one row, so the two joined answers read 11 when both are packed.
    EXPECT_EQ(sql("SELECT compressed FROM tiles") + sql("SELECT compressed FROM resources"), "11");
    for (const auto& resource : {Resource::style("https://example.com/style.json"), tileResource(0, 0, 0)}) {
        const auto back = db->get(resource);
        ASSERT_TRUE(back && back->data);
        EXPECT_EQ(*back->data, text);
    }
}

// Real vector tiles: what the cache stores is a zlib stream that zlib's own
// inflate reads (taken out with the sqlite3 tool), about as short as zlib's
// fastest level makes it; rows packed by zlib at any setting, as earlier
// versions wrote them, read back as well.
TEST_F(AmbientCache, StoresZlibStreamsAndReadsThoseOfEarlierSettings) {
    const std::string gzipped =
        util::readFile(std::string(VELDRA_FIXTURES) + "/core/compression/tiles/3_4_4.mvt.gz").value_or("");
    const std::string tile = util::decompress(gzipped);
    ASSERT_GT(tile.size(), 20000u);
    const auto put = db->put(tileResource(0, 0, 3), dataResponse(tile));
    const std::string level1 = util::compress(tile, 15, 1);
    // The stored stream may be up to 3 percent longer than zlib's level 1 makes it. For a level 1
    // stream of 10000 bytes the limit would be 10300.
    EXPECT_LT(double(put.second), 1.03 * double(level1.size()));
    EXPECT_EQ(sql("SELECT compressed FROM tiles WHERE x = 0"), "1");
    const std::string stored = unhex(sql("SELECT hex(data) FROM tiles WHERE x = 0"));
    EXPECT_EQ(stored.size(), put.second);
    EXPECT_EQ(util::decompress(stored, 15), tile);

    const std::string earlier[] = {
        util::compress(tile, 15, 1, util::DeflateStrategy::HuffmanOnly),
        util::compress(tile, 15, 1, util::DeflateStrategy::RunLength),
        level1,
        util::compress(tile, 15, 9),
    };
    // Column 0 is taken by the row that put() wrote. These rows go in by SQL with compressed set
    // to 1, past the packing in put(), so only the reading side is tried on each setting.
    std::int32_t x = 1;
    for (const auto& row : earlier) {
        sql("INSERT INTO tiles (url_template, pixel_ratio, z, x, y, accessed, data, compressed) VALUES "
            "('https://tiles.example.com/{z}/{x}/{y}.pbf', 1, 3, " +
            std::to_string(x) + ", 0, 1, X'" + hex(row) + "', 1)");
        const auto back = db->get(tileResource(x, 0, 3));
        ASSERT_TRUE(back && back->data) << x;
        EXPECT_EQ(*back->data, tile) << x;
        ++x;
    }
}

TEST_F(AmbientCache, MetadataRoundTrips) {
    // The dates are whole seconds. The key that was never written must give no response at all, as
    // opposed to an empty one.
    Response response = dataResponse("body");
    response.etag = "\"v1\"";
    response.expires = Timestamp(std::chrono::seconds(2000000000));
    response.modified = Timestamp(std::chrono::seconds(1000000000));
    response.mustRevalidate = true;
    db->put(Resource::source("https://example.com/a"), response);
    const auto back = db->get(Resource::source("https://example.com/a"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->etag, response.etag);
    EXPECT_EQ(back->expires, response.expires);
    EXPECT_EQ(back->modified, response.modified);
    EXPECT_TRUE(back->mustRevalidate);
    EXPECT_FALSE(db->get(Resource::source("https://example.com/missing")));
}

TEST_F(AmbientCache, ReadsMoveTheAccessTimeOfTheRowTheyFind) {
    // One pair for each table. The missing tile has x and y swapped, so a lookup that mixes up the
    // two would find the stored row and fail.
    struct Case {
        Resource resource;
        const char* table;
        Resource missing;
    } cases[] = {
        {Resource::source("https://example.com/style.json"), "resources", Resource::source("https://example.com/no")},
        {tileResource(3, 4, 5), "tiles", tileResource(4, 3, 5)},
    };
    for (const auto& c : cases) {
        Response response = dataResponse(randomBytes(5000, 9));
        response.etag = "\"e\"";
        response.modified = Timestamp(std::chrono::seconds(1000000000));
        ASSERT_TRUE(db->put(c.resource, response).first) << c.table;
        // An old value of 5 makes the move visible at once, without waiting for the clock to
        // advance. After the read the column must hold the current time in seconds, far above
        // 1000000000.
        sql(std::string("UPDATE ") + c.table + " SET accessed = 5");

        const auto entry = db->readEntry(c.resource);
        ASSERT_TRUE(entry && entry->first.data) << c.table;
        EXPECT_EQ(*entry->first.data, *response.data);
        EXPECT_EQ(entry->first.etag, response.etag);
        EXPECT_EQ(entry->first.modified, response.modified);
        EXPECT_FALSE(entry->first.expires);
        EXPECT_EQ(entry->second, 5000u);  // random bytes stay raw
        EXPECT_EQ(sql(std::string("SELECT accessed > 1000000000 FROM ") + c.table), "1") << c.table;

        // A key without a row finds nothing and creates nothing.
        EXPECT_FALSE(db->readEntry(c.missing)) << c.table;
        EXPECT_EQ(sql(std::string("SELECT COUNT(*) FROM ") + c.table), "1");
    }
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
}

TEST_F(AmbientCache, ReadsGoOnWhenTheAccessTimeCannotBeWritten) {
    // Refused while the row is updated, and refused when the update commits
    // (a deferred foreign key that a trigger breaks, checked at the end).
    const struct {
        // The name labels a failing case, setup installs the triggers, and message is the text
        // that must turn up in each warning.
        const char* name;
        const char* setup;
        const char* message;
    } failures[] = {
        {"at once",
         "CREATE TRIGGER refuse_resources BEFORE UPDATE OF accessed ON resources BEGIN SELECT RAISE(ABORT, 'no "
         "touching'); END; CREATE TRIGGER refuse_tiles BEFORE UPDATE OF accessed ON tiles BEGIN SELECT "
         "RAISE(ABORT, 'no touching'); END;",
         "Can't update timestamp: no touching"},
        {"at commit",
         "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) "
         "DEFERRABLE INITIALLY DEFERRED); CREATE TRIGGER break_resources AFTER UPDATE OF accessed ON resources BEGIN "
         "INSERT INTO child VALUES (99); END; CREATE TRIGGER break_tiles AFTER UPDATE OF accessed ON tiles BEGIN "
         "INSERT INTO child VALUES (99); END;",
         "Can't update timestamp: FOREIGN KEY constraint failed"},
    };
    for (const auto& failure : failures) {
        // The database is closed before its file is deleted, and each case starts with a new file,
        // so the triggers of one case cannot act in the other.
        db.reset();
        util::deleteFile(file);
        db = std::make_unique<OfflineDatabase>(file, TileServerOptions());
        const Resource resource = Resource::source("https://example.com/a");
        const Resource tile = tileResource(1, 1, 1);
        db->put(resource, dataResponse("resource"));
        db->put(tile, dataResponse("tile"));
        // This has to run before the triggers are installed, as they react to any update of
        // accessed, including this one.
        sql("UPDATE resources SET accessed = 5; UPDATE tiles SET accessed = 5;");
        sql(failure.setup);

        // Created after the preparation, so the two lines expected below can only come from the
        // two reads. The refused touch costs a warning for each read, while the data is still
        // returned.
        LogCapture warnings;
        for (const auto* r : {&resource, &tile}) {
            const auto back = db->get(*r);
            ASSERT_TRUE(back && back->data) << failure.name;
            EXPECT_EQ(*back->data, r == &resource ? "resource" : "tile");
        }
        // The explicit size type makes the argument a number of lines to wait for, where other
        // tests pass a text.
        const auto lines = warnings.waitFor(std::size_t(2));
        ASSERT_EQ(lines.size(), 2u) << failure.name << "\n" << warnings.text();
        for (const auto& line : lines) {
            EXPECT_NE(line.find(failure.message), std::string::npos) << line;
            EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
        }
        // Nothing of the refused update stays.
        EXPECT_EQ(sql("SELECT accessed FROM resources") + sql("SELECT accessed FROM tiles"), "55") << failure.name;
    }
}

// A result of false means that an existing row was changed. The row keeps its id, which matters
// because region_resources and region_tiles refer to rows by id; deleting and inserting again
// would break those links.
TEST_F(AmbientCache, UpdatesBeforeInserting) {
    const Resource resource = Resource::source("https://example.com/tiles.json");
    EXPECT_TRUE(db->put(resource, dataResponse("one")).first);
    const std::string id = sql("SELECT id FROM resources");
    EXPECT_FALSE(db->put(resource, dataResponse("two")).first);
    EXPECT_EQ(sql("SELECT id || ':' || data FROM resources"), id + ":two");
}

TEST_F(AmbientCache, NotModifiedOnlyRefreshes) {
    // A response of this kind carries no data. Without a row there is nothing to refresh and none
    // is created; with one, the data stays while the expiry and access time move on.
    Response notModified;
    notModified.notModified = true;
    notModified.expires = Timestamp(std::chrono::seconds(1900000000));
    const Resource resource = Resource::source("https://example.com/x");
    EXPECT_FALSE(db->put(resource, notModified).first);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "0");

    db->put(resource, dataResponse("kept"));
    sql("UPDATE resources SET accessed = 5, expires = 6");
    EXPECT_FALSE(db->put(resource, notModified).first);
    EXPECT_EQ(sql("SELECT data || ':' || expires || ':' || (accessed > 5) FROM resources"), "kept:1900000000:1");
}

TEST_F(AmbientCache, NoContentStoresNullData) {
    // No content is an answer worth keeping, stored as NULL data with compressed 0. readEntry()
    // finds the row and reports size 0, while entrySize() gives no value for it, so the two cannot
    // stand in for each other when asking whether a row exists.
    Response empty;
    empty.noContent = true;
    const Resource tile = tileResource(1, 2, 3);
    EXPECT_EQ(db->put(tile, empty), std::make_pair(true, std::uint64_t(0)));
    EXPECT_EQ(sql("SELECT typeof(data) || ':' || compressed FROM tiles"), "null:0");
    const auto entry = db->readEntry(tile);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->first.noContent);
    EXPECT_FALSE(entry->first.data);
    EXPECT_EQ(entry->second, 0u);
    EXPECT_FALSE(db->entrySize(tile));
}

TEST_F(AmbientCache, ErrorResponsesAreNotStored) {
    // A failed response must not create a row, and put() answers as for a refused write: nothing
    // inserted, zero bytes.
    Response failed;
    failed.error = std::make_unique<Response::Error>(Response::Error::Reason::Server, "boom");
    EXPECT_EQ(db->put(Resource::source("https://example.com/e"), failed), std::make_pair(false, std::uint64_t(0)));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "0");
}

TEST_F(AmbientCache, TilesAreKeyedByTemplateRatioAndCoordinates) {
    // Each tile differs from another in only part of its key. All are written before any is read,
    // so two that shared a key would show up twice: the later put() would report an update, and
    // the earlier tile would read back the wrong data.
    struct Case {
        Resource resource;
        const char* data;
    } cases[] = {
        {tileResource(1, 2, 3), "base"},
        {tileResource(1, 2, 3, 1, "https://r.example.com/{z}/{x}/{y}{ratio}.png"), "ratio 1"},
        {tileResource(1, 2, 3, 2, "https://r.example.com/{z}/{x}/{y}{ratio}.png"), "ratio 2"},
        {tileResource(2, 1, 3), "x y swapped"},
        {tileResource(1, 2, 4), "zoom 4"},
        {tileResource(1, 2, 3, 1, "https://other.example.com/{z}/{x}/{y}.pbf"), "other template"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(db->put(c.resource, dataResponse(c.data)).first) << c.data;
    for (const auto& c : cases) {
        const auto back = db->get(c.resource);
        ASSERT_TRUE(back && back->data) << c.data;
        EXPECT_EQ(*back->data, c.data);
        // These strings are too short to gain from packing, so the stored size is their plain
        // length.
        EXPECT_EQ(db->entrySize(c.resource), std::strlen(c.data));
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles"), "6");
    EXPECT_EQ(sql("SELECT group_concat(pixel_ratio) FROM tiles WHERE url_template LIKE '%{ratio}%'"), "1,2");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "0");  // tiles never go into resources
}

TEST_F(AmbientCache, ZeroMaximumWithoutRegionsDisables) {
    db->put(Resource::source("https://example.com/a"), dataResponse("a"));
    // The setter returns an exception pointer, null on success. With a maximum of 0 and no
    // regions, even the row written just before is no longer returned, and both a known and a new
    // key are refused.
    EXPECT_EQ(db->setMaximumAmbientCacheSize(0), nullptr);
    EXPECT_FALSE(db->get(Resource::source("https://example.com/a")));
    EXPECT_EQ(db->put(Resource::source("https://example.com/a"), dataResponse("b")),
              std::make_pair(false, std::uint64_t(0)));
    EXPECT_EQ(db->put(Resource::source("https://example.com/new"), dataResponse("b")),
              std::make_pair(false, std::uint64_t(0)));
    // With a region the database is in use again.
    sql("INSERT INTO regions (definition) VALUES ('{}')");
    // The region was added by another connection and the same object notices, so the state is
    // worked out when asked and not fixed when the maximum is set.
    EXPECT_FALSE(db->isDisabled());
}

TEST_F(AmbientCache, EvictsTheOldestAmbientRowsFirst) {
    // 60 resources and 60 tiles with distinct access times, interleaved.
    for (int i = 0; i < 60; ++i) {
        db->put(Resource::source("https://example.com/r/" + std::to_string(i)), dataResponse(randomBytes(2000, i)));
        db->put(tileResource(i, 0, 10), dataResponse(randomBytes(2000, 1000 + i)));
    }
    // The ids run from 1 to 60 in both tables, so resources get 102, 104 up to 220 and tiles 103,
    // 105 up to 221. The two tables alternate in age, and an eviction that emptied one table first
    // would be caught.
    sql("UPDATE resources SET accessed = 100 + 2 * id; UPDATE tiles SET accessed = 101 + 2 * id");
    // Two region rows that are older than everything.
    sql("INSERT INTO regions (definition) VALUES ('{}');"
        "INSERT INTO resources (url, kind, accessed, data) VALUES ('https://example.com/region', 2, 1, "
        "randomblob(2000));"
        "INSERT INTO region_resources VALUES (1, (SELECT id FROM resources WHERE url = 'https://example.com/region'));"
        "INSERT INTO tiles (url_template, pixel_ratio, z, x, y, accessed, data) VALUES ('t', 1, 0, 0, 0, 2, "
        "randomblob(2000));"
        "INSERT INTO region_tiles VALUES (1, (SELECT id FROM tiles WHERE url_template = 't'))");

    // A fresh object measures the ambient size exactly once, by summing.
    db = std::make_unique<OfflineDatabase>(file, TileServerOptions());
    // Taken through the tool before the new object measures anything, so the two figures are
    // independent. The two region rows are in neither.
    const std::uint64_t before = independentAmbientSize();
    ASSERT_EQ(db->ambientCacheSize(), nullptr);
    ASSERT_TRUE(db->trackedAmbientCacheSize());
    EXPECT_EQ(*db->trackedAmbientCacheSize(), before);

    // One byte too small for one more entry: one round of 50 rows makes room.
    ASSERT_EQ(db->setMaximumAmbientCacheSize(before + 4096 + 2000 - 1), nullptr);
    // The 61 are the 60 ambient resources and the one that belongs to the region.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "61");  // setting the maximum evicted nothing
    const auto result = db->put(Resource::source("https://example.com/new"), dataResponse(randomBytes(2000, 7)));
    EXPECT_TRUE(result.first);

    // A round takes the 50 oldest rows, here 25 from each table, leaving 35 and 35. The resources
    // with access times 102 to 150 and the tiles with 103 to 151 go, so the oldest one left is the
    // resource with id 26 and time 152. The patterns leave out the new entry and the region rows.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources WHERE url LIKE 'https://example.com/r/%'") + "+" +
                  sql("SELECT COUNT(*) FROM tiles WHERE url_template LIKE 'https://%'"),
              "35+35");
    // The 50 oldest (lowest access times) went, across both tables.
    EXPECT_EQ(sql("SELECT MIN(accessed) FROM (SELECT accessed FROM resources WHERE url LIKE 'https://example.com/r/%' "
                  "UNION ALL SELECT accessed FROM tiles WHERE url_template LIKE 'https://%')"),
              std::to_string(100 + 2 * 26));
    // Region rows stay, however old.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources WHERE url = 'https://example.com/region'"), "1");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tiles WHERE url_template = 't'"), "1");
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
}

TEST_F(AmbientCache, RegionRowsAreNeverEvicted) {
    sql("INSERT INTO regions (definition) VALUES ('{}')");
    for (int i = 0; i < 5; ++i) {
        // Both statements are in one call because last_insert_rowid() belongs to the connection
        // that did the insert.
        sql("INSERT INTO resources (url, kind, accessed, data) VALUES ('https://example.com/k/" + std::to_string(i) +
            "', 2, 1, randomblob(3000)); INSERT INTO region_resources VALUES (1, last_insert_rowid())");
    }
    // The entry of 5000 bytes is larger than the maximum of 1000, and there are no ambient rows to
    // drop. put() must then refuse the entry and leave the five region rows, even though they are
    // old and take more than the maximum.
    db->setMaximumAmbientCacheSize(1000);
    EXPECT_EQ(db->put(Resource::source("https://example.com/big"), dataResponse(randomBytes(5000, 3))),
              std::make_pair(false, std::uint64_t(0)));
    EXPECT_TRUE(log.waitFor("Unable to make space for entry", "INFO"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "5");
}

TEST_F(AmbientCache, LoweringTheMaximumEvictsAtOnce) {
    // One row per page, so the page-based bookkeeping is easy to reason about.
    for (int i = 0; i < 120; ++i) {
        db->put(Resource::source("https://example.com/r/" + std::to_string(i)), dataResponse(randomBytes(3000, i)));
    }
    // The rows were written within moments of each other and may share an access time. Using the
    // id gives a strict order, so the rows that stay must be the ones with the highest ids.
    sql("UPDATE resources SET accessed = id");
    ASSERT_EQ(db->setMaximumAmbientCacheSize(100 * 1024 * 1024), nullptr);  // raising evicts nothing
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "120");
    ASSERT_EQ(db->setMaximumAmbientCacheSize(300 * 1024), nullptr);
    // With 4096 bytes for each row, 120 rows take 491520 bytes, above the limit of 307200. One
    // round leaves 70 rows at 286720, which fits, and the lowest id left is then 120 - 70 + 1 =
    // 51.
    const int left = std::stoi(sql("SELECT COUNT(*) FROM resources"));
    EXPECT_GE(left, 50);
    EXPECT_LE(left, 75);  // one or two rounds of 50, not everything
    EXPECT_EQ(sql("SELECT MIN(id) FROM resources"), std::to_string(120 - left + 1));  // the newest stay
    EXPECT_EQ(db->getMaximumAmbientCacheSize(), 300u * 1024);
    EXPECT_LE(*db->trackedAmbientCacheSize(), 300u * 1024);
}

TEST_F(AmbientCache, TrackedSizeFollowsWrites) {
    // The first call measures the size by summing rows, so it agrees exactly with the tool. From
    // then on writes add whole pages, and the two figures drift apart.
    ASSERT_EQ(db->ambientCacheSize(), nullptr);
    EXPECT_EQ(*db->trackedAmbientCacheSize(), independentAmbientSize());
    for (int i = 0; i < 50; ++i) {
        db->put(Resource::source("https://example.com/r/" + std::to_string(i)), dataResponse(randomBytes(3000, i)));
    }
    // Page-count bookkeeping stays within a few pages of the exact sum.
    const double tracked = double(*db->trackedAmbientCacheSize());
    const double exact = double(independentAmbientSize());
    // With one row to a page of 4096 bytes, 50 rows count as 204800, while their data alone is
    // 150000. The gap of nearly 55000 fits the tolerance, which is at least 37500 + 32768 = 70268.
    EXPECT_NEAR(tracked, exact, 0.25 * exact + 8 * 4096);
}

TEST_F(AmbientCache, RoomIsMadeWithThePageSizeOfTheFileAsItIsNow) {
    for (int i = 0; i < 60; ++i)
        db->put(Resource::source("https://example.com/r/" + std::to_string(i)), dataResponse(randomBytes(2000, i)));
    // The size is known before the file is rebuilt, so the object carries a figure gathered with
    // the smaller pages.
    ASSERT_TRUE(db->trackedAmbientCacheSize());
    sql("UPDATE resources SET accessed = id");
    // Another connection rebuilds the file with pages 16 times as large.
    sql("PRAGMA page_size = 65536; VACUUM;");
    ASSERT_EQ(sql("PRAGMA page_size"), "65536");

    // Room for the entry and one small page, not for one of the file's pages.
    const std::uint64_t tracked = *db->trackedAmbientCacheSize();
    // With a page of 4096 bytes the entry would fit with 1000 to spare and nothing would be
    // evicted. With the real page of 65536 it does not fit, so a round of 50 has to run. The count
    // of rows left tells which page size was used.
    ASSERT_EQ(db->setMaximumAmbientCacheSize(tracked + 2000 + 4096 + 1000), nullptr);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "60");
    EXPECT_TRUE(db->put(Resource::source("https://example.com/new"), dataResponse(randomBytes(2000, 99))).first);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM resources"), "11");  // one round: the 50 oldest went
    EXPECT_EQ(sql("SELECT MIN(id) FROM resources"), "51");
}

TEST_F(AmbientCache, TrackedSizeMovesByWhatEachWriteAddsAndNothingElse) {
    // Bytes in use, counted by the sqlite3 tool between our operations.
    const auto inUse = [&] {
        // Free pages are subtracted because a write may reuse them without making the file longer.
        // Of 30 pages with 4 free, 26 are in use, or 106496 bytes at 4096 each; a write that fills
        // 2 of the free ones adds 8192 although the page count stays at 30.
        return std::stoll(
            sql("SELECT page_size * (page_count - freelist_count) FROM pragma_page_size(), "
                "pragma_page_count(), pragma_freelist_count()"));
    };
    ASSERT_EQ(db->ambientCacheSize(), nullptr);
    std::int64_t expected = std::int64_t(*db->trackedAmbientCacheSize());
    int n = 0;
    // The growth is measured right around one put(), and the expected size moves by that alone. It
    // stops at 0: an expected 5000 with 8192 bytes freed becomes 0, not a negative number. A
    // failed ASSERT here leaves only the lambda, not the whole test.
    const auto write = [&](std::size_t size) {
        const std::int64_t before = inUse();
        ASSERT_TRUE(db->put(Resource::source("https://example.com/w/" + std::to_string(n)),
                            dataResponse(randomBytes(size, quint32(n))))
                        .first);
        ++n;
        expected = std::max<std::int64_t>(0, expected + inUse() - before);
    };
    // Between writes: other connections and our own other operations, whose
    // pages no write may count as its own.
    const struct {
        // The steps run in order on the same file and depend on it. Only write and clear touch the
        // expected size; after the read and the two changes by another connection the tracked size
        // must be exactly what it was.
        const char* name;
        std::function<void()> run;
    } steps[] = {
        {"write", [&] { write(3000); }},
        {"write", [&] { write(9000); }},
        {"write", [&] { write(100); }},
        {"another connection adds",
         [&] {
             sql("INSERT INTO resources (url, kind, accessed, data) VALUES ('o', 1, 1, "
                 "randomblob(20000))");
         }},
        {"write", [&] { write(3000); }},
        {"read", [&] { ASSERT_TRUE(db->get(Resource::source("https://example.com/w/0"))); }},
        {"write", [&] { write(5000); }},
        // Clearing starts from what is left, measured row by row.
        {"clear",
         [&] {
             ASSERT_EQ(db->clearAmbientCache(), nullptr);
             expected = std::int64_t(independentAmbientSize());
         }},
        {"write", [&] { write(3000); }},
        {"write", [&] { write(20000); }},
        {"another connection deletes", [&] { sql("DELETE FROM resources WHERE url LIKE '%/w/%'"); }},
        {"write", [&] { write(3000); }},
        {"write", [&] { write(3000); }},
    };
    for (const auto& step : steps) {
        step.run();
        // Compared after each step, so a failure names the first one that went wrong. Errors could
        // otherwise cancel out over later writes.
        EXPECT_EQ(std::int64_t(*db->trackedAmbientCacheSize()), expected) << "after " << step.name;
    }
}

TEST_F(AmbientCache, InvalidateAndClearTouchOnlyAmbientRows) {
    // These two rows belong to no region. The other two are linked to region 1 with an expiry of
    // 99, so any change to them would be visible.
    db->put(Resource::source("https://example.com/ambient"), dataResponse("a"));
    db->put(tileResource(0, 0, 0), dataResponse("t"));
    sql("INSERT INTO regions (definition) VALUES ('{}');"
        "INSERT INTO resources (url, kind, accessed, expires, data) VALUES ('https://example.com/region', 2, 1, 99, "
        "'r'); INSERT INTO region_resources VALUES (1, last_insert_rowid());"
        "INSERT INTO tiles (url_template, pixel_ratio, z, x, y, accessed, expires, data) VALUES ('t', 1, 0, 0, 0, 1, "
        "99, 'r'); INSERT INTO region_tiles VALUES (1, last_insert_rowid())");

    EXPECT_EQ(db->invalidateAmbientCache(), nullptr);
    // Invalidating sets the expiry to 0 and must_revalidate to 1 but leaves the row in place,
    // whereas clearing removes it. The region rows keep 99 and 0 through both.
    EXPECT_EQ(sql("SELECT url || ':' || expires || ':' || must_revalidate FROM resources ORDER BY id"),
              "https://example.com/ambient:0:1\nhttps://example.com/region:99:0");
    EXPECT_EQ(sql("SELECT url_template || ':' || expires || ':' || must_revalidate FROM tiles ORDER BY id"),
              "https://tiles.example.com/{z}/{x}/{y}.pbf:0:1\nt:99:0");

    EXPECT_EQ(db->clearAmbientCache(), nullptr);
    EXPECT_EQ(sql("SELECT url FROM resources"), "https://example.com/region");
    EXPECT_EQ(sql("SELECT url_template FROM tiles"), "t");
}

TEST_F(AmbientCache, ReadOnlyNeitherTouchesNorWrites) {
    db->put(Resource::source("https://example.com/a"), dataResponse("a"));
    // A read normally moves this value to the current time. It must still be 7 at the end, and the
    // second key must not appear.
    sql("UPDATE resources SET accessed = 7");
    db->setReadOnly(true);
    const auto back = db->get(Resource::source("https://example.com/a"));
    ASSERT_TRUE(back && back->data);
    EXPECT_EQ(*back->data, "a");
    EXPECT_EQ(db->put(Resource::source("https://example.com/b"), dataResponse("b")),
              std::make_pair(false, std::uint64_t(0)));
    EXPECT_EQ(sql("SELECT group_concat(url || ':' || accessed) FROM resources"), "https://example.com/a:7");
    // Has to come before the clear below, which does log such a line. The read must not even try
    // to write the access time, and the refused put() stays silent as well.
    EXPECT_FALSE(log.waitFor("Can't", "", 200));
    // A refused write elsewhere is logged as the read-only failure.
    EXPECT_NE(db->clearAmbientCache(), nullptr);
    EXPECT_TRUE(log.waitFor("Can't clear ambient cache: Cannot modify database in read-only mode", "ERROR"));
}

// The size the cache measured belongs to the rows it measured: once they are
// gone, a stale figure would make every later write evict all the others.
TEST_F(AmbientCache, ClearingResettingOrMovingMeasuresTheSizeAnew) {
    const std::string other = dir.filePath(QStringLiteral("other.db")).toStdString();
    // Each operation leaves none of the old rows behind in the file then in use: two empty it, the
    // third switches to another file.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"clear", [&] { ASSERT_EQ(db->clearAmbientCache(), nullptr); }},
        {"reset", [&] { ASSERT_EQ(db->reset(), nullptr); }},
        {"new path", [&] { db->changePath(other); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        db = std::make_unique<OfflineDatabase>(file, TileServerOptions());
        // This is the database's own reset(), which empties it and returns an error pointer. The
        // db.reset() at the end of the loop is the smart pointer's and closes the object, so that
        // the second file can be removed.
        ASSERT_EQ(db->reset(), nullptr);
        ASSERT_EQ(db->setMaximumAmbientCacheSize(400 * 1024), nullptr);
        // Short of the maximum, so that no eviction runs yet: the rows of one second all go
        // together, and where the seconds turn would decide how many are left.
        for (int i = 0; i < 80; ++i)
            db->put(Resource::source("https://example.com/old/" + std::to_string(i)),
                    dataResponse(randomBytes(3000, i)));
        ASSERT_EQ(sql("SELECT COUNT(*) FROM resources"), "80");
        // At one page of 4096 bytes each, the 80 rows count as 327680 against a maximum of 409600.
        // A figure carried over would reach the maximum after about 20 new rows, while the 60 new
        // ones alone need only 245760.
        ASSERT_GT(*db->trackedAmbientCacheSize(), 150u * 1024);

        operation();
        // Far below the maximum: all of them must stay.
        for (int i = 0; i < 60; ++i)
            db->put(Resource::source("https://example.com/new/" + std::to_string(i)),
                    dataResponse(randomBytes(3000, i)));
        // The rows are read back one by one through get(), which also works after the move to the
        // other file; sql() would still look at the first.
        int kept = 0;
        for (int i = 0; i < 60; ++i)
            kept += db->get(Resource::source("https://example.com/new/" + std::to_string(i))) ? 1 : 0;
        EXPECT_EQ(kept, 60);
        db.reset();
        std::remove(other.c_str());
    }
}

// A long run of writes over a small maximum, with a region present: the cache
// stays near its maximum, the region's rows all stay, the newest write reads back.
TEST_F(AmbientCache, TenThousandWritesStayWithinTheMaximumAndKeepRegionRows) {
    sql("INSERT INTO regions (definition) VALUES ('{}')");
    // The inserts are collected so that the tool runs once and not 200 times. Each link follows
    // its tile directly, because last_insert_rowid() names only the latest insert.
    std::string links;
    for (int i = 0; i < 200; ++i) {
        links += "INSERT INTO tiles (url_template, pixel_ratio, z, x, y, accessed, data) VALUES ('region', 1, 5, " +
                 std::to_string(i) +
                 ", 0, 1, randomblob(1000)); INSERT INTO region_tiles VALUES (1, last_insert_rowid());";
    }
    sql(links);
    // A new object has measured nothing yet, so its first figure leaves out the region rows
    // written by the tool.
    db = std::make_unique<OfflineDatabase>(file, TileServerOptions());
    const std::uint64_t maximum = 512 * 1024;
    ASSERT_EQ(db->setMaximumAmbientCacheSize(maximum), nullptr);
    // Each thousand writes timed on its own: eviction must not grow slower as writes go on. The quickest
    // thousand of each end are compared, since a loaded machine only ever adds time.
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer chunk;
    chunk.start();
    std::vector<qint64> chunkTimes;
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
        // Even numbers become resources and odd ones tiles, so both tables take part in eviction.
        // Sizes run from 1000 to 1999 bytes, about 15 million in total, more than 28 times the
        // maximum, so the cache turns over many times.
        const auto resource =
            i % 2 ? tileResource(i, 1, 12) : Resource::source("https://example.com/" + std::to_string(i));
        if (!db->put(resource, dataResponse(randomBytes(1000 + i % 1000, quint32(i)))).first)
            ++refused;
        // Checked at 999, 1999 and so on, giving ten samples. These numbers are odd, so the entry
        // read back here is a tile. The exact sum over the rows must stay within the maximum.
        if (i % 1000 == 999) {
            ASSERT_TRUE(db->get(resource)) << i;
            EXPECT_LE(independentAmbientSize(), maximum) << i;
            // restart() returns the time since the last start and begins anew in one step. It runs
            // after the checks, so their time is part of each sample, early and late alike.
            chunkTimes.push_back(chunk.restart());
        }
    }
    EXPECT_EQ(refused, 0);
    // The smallest of the first three samples is held against the smallest of the last three. The
    // floor of 100 ms keeps tiny values from deciding: an early time of 20 ms still allows 400 ms
    // later on.
    const qint64 early = *std::min_element(chunkTimes.begin(), chunkTimes.begin() + 3);
    const qint64 late = *std::min_element(chunkTimes.end() - 3, chunkTimes.end());
    EXPECT_LE(late, 4 * std::max<qint64>(early, 100)) << "first thousands " << early << " ms, last " << late << " ms";
    EXPECT_LT(timer.elapsed(), 600000);
    // The join counts links whose tile row still exists. Counting region_tiles alone would not
    // notice a tile that was evicted.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM region_tiles JOIN tiles ON tiles.id = tile_id WHERE url_template = 'region'"),
              "200");
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
}
