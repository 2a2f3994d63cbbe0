/*
 * Checks OfflineDatabase against real SQLite files: schema creation, migration, replacement of
 * unusable files, read-only mode, settings, and writes under a full disk or a foreign lock. Tests
 * drive the object itself and mostly compare its effects with what the sqlite3 helper reads from
 * the same file, while the captured log shows which failure path ran. Order matters after a
 * failure: the next operation on the database creates a fresh file, so checks on a closed, moved
 * or removed file come before it.
 */
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/sqlite.hpp>

#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace vdr;
using vdr::test::LogCapture;
using vdr::test::sqlite3;
using vdr::test::legacySchema;

namespace {

// Each test gets its own temporary directory and log. Databases are locals of the test bodies, so
// they are closed before the fixture removes the directory under them.
class OfflineDatabaseTest : public ::testing::Test {
protected:
    // Only builds the name; neither the file nor its parent directories are created, which the
    // unopenable-path test depends on.
    std::string path(const char* name = "cache.db") const {
        return dir.filePath(QString::fromUtf8(name)).toStdString();
    }

    // On a miss the captured lines are added as test failures, so a wrong message can be compared
    // with what was really logged.
    bool waitForLog(const std::string& needle, const std::string& severity = "") const {
        if (log.waitFor(needle, severity))
            return true;
        for (const auto& line : log.all())
            ADD_FAILURE() << "log: " << line;
        return false;
    }

    // Returns bare file names from the top of the temporary directory; callers join them with dir
    // again before opening one.
    std::vector<std::string> asideFiles() const {
        std::vector<std::string> names;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
            if (name.contains(QStringLiteral(".unrecognized-")))
                names.push_back(name.toStdString());
        }
        return names;
    }

    LogCapture log;
    QTemporaryDir dir;
    TileServerOptions options;
};

}  // namespace

TEST_F(OfflineDatabaseTest, FreshFileGetsTheSchema) {
    {
        // The inner scope closes the database before the sqlite3 helper looks at the file.
        OfflineDatabase db(path(), options);
        EXPECT_TRUE(db.isOpen());
    }
    EXPECT_EQ(sqlite3(path(), "PRAGMA user_version"), "6");
    EXPECT_EQ(sqlite3(path(),
                      "SELECT group_concat(name, ',') FROM sqlite_master WHERE type = 'table' AND name NOT "
                      "LIKE 'sqlite_%'"),
              "resources,tiles,regions,region_resources,region_tiles");
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(name, ',') FROM pragma_table_info('resources')"),
              "id,url,kind,expires,modified,etag,data,compressed,accessed,must_revalidate");
    EXPECT_EQ(sqlite3(path(), "SELECT group_concat(name, ',') FROM pragma_table_info('tiles')"),
              "id,url_template,pixel_ratio,z,x,y,expires,modified,etag,data,compressed,accessed,must_revalidate");
    EXPECT_EQ(sqlite3(path(),
                      "SELECT group_concat(name, ',') FROM sqlite_master WHERE type = 'index' AND name NOT "
                      "LIKE 'sqlite_%'"),
              "resources_accessed,tiles_accessed,region_resources_resource_id,region_tiles_tile_id");
    // 2 is SQLite's incremental mode. Going from no auto-vacuum to this mode takes effect only
    // before the first table exists or through a VACUUM, so a schema change that sets it later
    // would show up here.
    EXPECT_EQ(sqlite3(path(), "PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(sqlite3(path(), "PRAGMA journal_mode"), "delete");

    // A second open keeps what is there.
    sqlite3(path(), "INSERT INTO resources (url, kind, accessed) VALUES ('u', 1, 5)");
    { OfflineDatabase again(path(), options); }
    EXPECT_EQ(sqlite3(path(), "SELECT url FROM resources"), "u");
}

TEST_F(OfflineDatabaseTest, InMemoryDatabase) {
    // No file exists for the sqlite3 helper to read, so the values must come through the object's
    // own connection. foreign_keys belongs to a connection anyway and could not be checked from
    // outside.
    OfflineDatabase db(":memory:", options);
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);
    EXPECT_EQ(db.pragmaValue("PRAGMA foreign_keys"), 1);
}

TEST_F(OfflineDatabaseTest, MigratesEveryOlderVersion) {
    struct Case {
        int version;
        bool legacyHttpCache;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}};
    // Each version has a file of its own, such as v3.db for version 3, so one migration can't
    // influence the next.
    for (const auto& c : cases) {
        const std::string file = path(("v" + std::to_string(c.version) + ".db").c_str());
        if (c.legacyHttpCache) {
            // Version 1 is a different layout: a lone http_cache table, which must be gone
            // afterwards. The later versions start from the shared legacy schema and must keep
            // their rows.
            sqlite3(file, "CREATE TABLE http_cache (url TEXT, data BLOB); PRAGMA user_version = 1");
        } else {
            sqlite3(file, std::string(legacySchema) + "PRAGMA user_version = " + std::to_string(c.version));
        }
        { OfflineDatabase db(file, options); }
        SCOPED_TRACE(c.version);
        EXPECT_EQ(sqlite3(file, "PRAGMA user_version"), "6");
        // The highest cid is the last column, so this passes only when must_revalidate sits at the
        // end of the table.
        EXPECT_EQ(sqlite3(file, "SELECT name FROM pragma_table_info('resources') ORDER BY cid DESC LIMIT 1"),
                  "must_revalidate");
        EXPECT_EQ(sqlite3(file, "SELECT name FROM pragma_table_info('tiles') ORDER BY cid DESC LIMIT 1"),
                  "must_revalidate");
        if (c.legacyHttpCache) {
            EXPECT_EQ(sqlite3(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'http_cache'"), "0");
            EXPECT_EQ(sqlite3(file, "PRAGMA auto_vacuum"), "2");
        } else {
            // Existing rows survive with must_revalidate 0.
            EXPECT_EQ(sqlite3(file, "SELECT url || ':' || must_revalidate FROM resources"),
                      "https://example.com/style.json:0");
            EXPECT_EQ(sqlite3(file, "SELECT must_revalidate FROM tiles"), "0");
        }
        if (c.version <= 4) {
            EXPECT_EQ(sqlite3(file, "PRAGMA journal_mode"), "delete");
        }
    }
}

TEST_F(OfflineDatabaseTest, NewerVersionIsMovedAsideAndReplaced) {
    // 7 is one above the version the code writes, and the row 42 is a marker to recognise the old
    // content by once the file has a new name.
    sqlite3(path(), "CREATE TABLE regions (id INTEGER); INSERT INTO regions VALUES (42); PRAGMA user_version = 7");
    OfflineDatabase db(path(), options);
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    const std::string kept = dir.filePath(QString::fromStdString(aside[0])).toStdString();
    EXPECT_EQ(sqlite3(kept, "SELECT id FROM regions"), "42");  // nothing of it was lost
    EXPECT_EQ(sqlite3(kept, "PRAGMA user_version"), "7");
    EXPECT_TRUE(waitForLog("Moved a file that is not a usable cache database aside to "));
}

TEST_F(OfflineDatabaseTest, NonDatabaseFileIsMovedAsideNotDeleted) {
    // The explicit length leaves out the terminating zero: 42 bytes, written 200 times, give a
    // file of 8400 bytes.
    const QByteArray content("this is a user's document, not a database\n", 42);
    {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Long enough to look like a database header of a real file.
        for (int i = 0; i < 200; ++i)
            file.write(content);
    }
    OfflineDatabase db(path(), options);
    // 26 is SQLITE_NOTADB. The constructor reports the failure through the log and leaves the
    // object closed instead of throwing.
    EXPECT_TRUE(waitForLog("[Database](26): Can't open database: file is not a database", "ERROR"));
    EXPECT_FALSE(db.isOpen());
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    QFile kept(dir.filePath(QString::fromStdString(aside[0])));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().startsWith(content));
    // The next operation creates a fresh database at the path.
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);
    EXPECT_EQ(sqlite3(path(), "PRAGMA user_version"), "6");
}

TEST_F(OfflineDatabaseTest, CorruptDatabaseIsDiscarded) {
    { OfflineDatabase db(path(), options); }
    // 400 rows with 200 random bytes each hold at least 80,000 bytes, so the table reaches far
    // beyond the first 4096 bytes that are spared below.
    std::string fill = "INSERT INTO resources (url, kind, accessed, data) VALUES ";
    for (int i = 0; i < 400; ++i) {
        fill += (i ? "," : "") + std::string("('u") + std::to_string(i) + "', 1, 1, randomblob(200))";
    }
    sqlite3(path(), fill);
    {
        // Scribble over every page but the first.
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        // The first 4096 bytes hold the header with its version number, so the file still passes
        // for a database and the damage is met by the query, not by the open.
        for (qint64 offset = 4096; offset < size; offset += 512) {
            file.seek(offset);
            file.write(QByteArray(512, '\x5a'));
        }
    }
    OfflineDatabase db(path(), options);
    try {
        // Summing over data makes the query visit the table itself; a bare COUNT(*) could be
        // answered from an index.
        ostrel::sqlite::Query query(db.statement("SELECT COUNT(*), SUM(LENGTH(data)) FROM resources"));
        query.run();
        ADD_FAILURE() << "corruption went unnoticed";
    } catch (...) {
        // logFailure is given no exception, so it has to be called inside the handler, while there
        // is a current one.
        db.logFailure("read resource");
    }
    // 11 is SQLITE_CORRUPT. Unlike a file that was never a database, a corrupt one is removed and
    // not moved aside.
    EXPECT_TRUE(waitForLog("(11): Can't read resource: ", "ERROR"));
    EXPECT_TRUE(waitForLog("Removing existing incompatible offline database", "WARNING"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path())));
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);  // recreated on the next use
}

TEST_F(OfflineDatabaseTest, UnopenablePathStaysClosed) {
    OfflineDatabase db(path("missing/dir/cache.db"), options);
    EXPECT_FALSE(db.isOpen());
    // 14 is SQLITE_CANTOPEN. It is logged as a warning, whereas a file that is not a database is
    // logged as an error.
    EXPECT_TRUE(waitForLog("[Database](14): Can't open database: Error opening the database.", "WARNING"));
    EXPECT_NE(db.pack(), nullptr);
    EXPECT_TRUE(waitForLog("Can't pack storage: Error opening the database."));
}

TEST_F(OfflineDatabaseTest, ReadOnlyOpensWithoutMigration) {
    sqlite3(path(), std::string(legacySchema) + "PRAGMA user_version = 2");
    OfflineDatabase db(path(), options);
    db.setReadOnly(false);  // unchanged: nothing happens
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);

    const std::string old = path("old.db");
    sqlite3(old, std::string(legacySchema) + "PRAGMA user_version = 2");
    // The constructor opens read-write and creates other.db, so there is an existing file for the
    // read-only reopen.
    OfflineDatabase ro(path("other.db"), options);
    ro.setReadOnly(true);  // reopens the existing file read-only
    EXPECT_TRUE(ro.isOpen());
    // The read-only setting carries over to the new path: the file opens at version 2 and stays
    // there until writing is allowed again.
    ro.changePath(old);
    EXPECT_EQ(ro.pragmaValue("PRAGMA user_version"), 2);
    EXPECT_EQ(sqlite3(old, "PRAGMA user_version"), "2");

    // pack hands its error back as an exception_ptr; rethrowing it is the way to read the message.
    const std::exception_ptr error = ro.pack();
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot modify database in read-only mode");
    }
    EXPECT_TRUE(waitForLog("[Database]: Can't pack storage: Cannot modify database in read-only mode", "ERROR"));

    ro.setReadOnly(false);  // reopening read-write migrates
    EXPECT_EQ(ro.pragmaValue("PRAGMA user_version"), 6);
    EXPECT_EQ(sqlite3(old, "PRAGMA user_version"), "6");
}

TEST_F(OfflineDatabaseTest, ResetRecreatesAnEmptyDatabase) {
    OfflineDatabase db(path(), options);
    sqlite3(path(), "INSERT INTO resources (url, kind, accessed) VALUES ('u', 1, 5)");
    EXPECT_EQ(db.reset(), nullptr);
    EXPECT_EQ(sqlite3(path(), "SELECT COUNT(*) FROM resources"), "0");
    EXPECT_EQ(sqlite3(path(), "PRAGMA user_version"), "6");
    EXPECT_EQ(db.pack(), nullptr);
    // A reset throws the old file away; only unusable files are kept under another name.
    EXPECT_TRUE(asideFiles().empty());
}

TEST_F(OfflineDatabaseTest, SettingsSurviveReopen) {
    OfflineDatabase db(path(), options);
    db.setAliasTileLimit(12);
    db.setMaximumAmbientCacheSize(1000);
    db.changePath(path("second.db"));
    // second.db is a new file, so these values can only have come from the object, not from
    // storage.
    EXPECT_EQ(db.getAliasTileLimit(), 12u);
    EXPECT_EQ(db.getMaximumAmbientCacheSize(), 1000u);
    EXPECT_EQ(sqlite3(path("second.db"), "PRAGMA user_version"), "6");
    EXPECT_TRUE(waitForLog("Changing the database path."));
}

namespace {

// Pseudo-random but repeatable: the same size and seed give the same bytes, so tests recompute the
// expected data instead of keeping it. Unsigned overflow wraps by definition. Seed 1 becomes
// 1103527590, shifted right by 16 that is 16838, and its low byte 198 is the first one.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return bytes;
}

Response bytesResponse(std::string data) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(data));
    return response;
}

// A small file system of its own, so that the disk really fills up.
class SmallDisk {
public:
    // path has its value before this body runs, through its member initializer. Mounting usually
    // needs privileges; when it fails, mounted stays false and the test is skipped.
    SmallDisk() {
        QDir().mkpath(path);
        mounted = std::system(("mount -t tmpfs -o size=2m tmpfs " + path.toStdString() + " 2>/dev/null").c_str()) == 0;
    }
    // Unmounting comes first because rmdir takes only an empty directory that is not a mount
    // point. It fails while a file on the disk is open, so the database must be closed by then.
    ~SmallDisk() {
        if (mounted)
            (void)std::system(("umount " + path.toStdString()).c_str());
        QDir().rmdir(path);
    }
    // The process id keeps test processes running at the same time from sharing a mount point.
    const QString path = QDir::temp().filePath(QStringLiteral("vdr_small_%1").arg(QCoreApplication::applicationPid()));
    bool mounted = false;
};

}  // namespace

TEST_F(OfflineDatabaseTest, AFullDiskRefusesWritesAndRecoversOnceThereIsRoom) {
    SmallDisk disk;
    if (!disk.mounted)
        GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    const std::string file = QDir(disk.path).filePath(QStringLiteral("cache.db")).toStdString();
    const QString ballast = QDir(disk.path).filePath(QStringLiteral("ballast"));
    // Takes 300,000 bytes of the 2 MiB up front, to be given back later as the room that lets
    // writes succeed again.
    vdr::test::writeSql(ballast.toStdString(), noise(300000, 99));
    auto db = std::make_unique<OfflineDatabase>(file, options);
    // 100 MiB is far more than the disk holds, so the refusal comes from the disk and not from the
    // cache's own size limit.
    ASSERT_EQ(db->setMaximumAmbientCacheSize(100 * 1024 * 1024), nullptr);
    int stored = 0;
    bool refused = false;
    // About 35 bodies of 50,000 bytes fit beside the ballast even without overhead, so 100 rounds
    // are ample to reach a refusal.
    for (int i = 0; i < 100 && !refused; ++i) {
        const auto [inserted, size] =
            db->put(Resource::source("https://example.com/" + std::to_string(i)), bytesResponse(noise(50000, i)));
        if (inserted) {
            EXPECT_GT(size, 0u);
            ++stored;
        } else {
            refused = true;
            EXPECT_EQ(size, 0u);
        }
    }
    ASSERT_TRUE(refused) << "the disk never filled";
    EXPECT_TRUE(waitForLog("Can't write resource", "WARNING"));
    EXPECT_GT(stored, 10);
    // What was stored before stays readable, and the file is still a database.
    for (int i = 0; i < stored; ++i) {
        const auto read = db->get(Resource::source("https://example.com/" + std::to_string(i)));
        ASSERT_TRUE(read) << i;
        EXPECT_EQ(*read->data, noise(50000, i)) << i;
    }
    // A region batch that does not fit is refused as a whole, and said so.
    auto region = db->createRegion(PyramidRegionDefinition{"https://example.com/style.json",
                                                           GeoBounds(GeoPoint(0, 0), GeoPoint(1, 1)), 0, 1, 1, true},
                                   {});
    ASSERT_TRUE(region);
    {
        OfflineRegionStatus status;
        std::vector<std::pair<Resource, Response>> batch;
        for (int i = 0; i < 10; ++i)
            batch.emplace_back(Resource::source("https://example.com/r/" + std::to_string(i)),
                               bytesResponse(noise(50000, 1000 + i)));
        // Ten bodies need 500,000 bytes on a disk that has just refused one of 50,000. The zero
        // count and the empty table show that no part of the batch was kept.
        EXPECT_NE(db->storeRegionResources(region->id, batch, status), nullptr);
        EXPECT_EQ(status.completedResourceCount, 0u);
        EXPECT_EQ(sqlite3(file, "SELECT COUNT(*) FROM region_resources"), "0");
    }
    // Room again (what else used the disk is gone): writes go in.
    ASSERT_TRUE(QFile::remove(ballast));
    EXPECT_TRUE(db->put(Resource::source("https://example.com/after"), bytesResponse(noise(50000, 7))).first);
    EXPECT_TRUE(db->get(Resource::source("https://example.com/after")));
    // Closes the file so that the disk can be unmounted.
    db.reset();
}

// Another process holding the write lock makes writes wait for it, not fail
// or get lost; the write goes in once the lock is released.
TEST_F(OfflineDatabaseTest, AWriteWaitsForAnotherProcessToReleaseItsLock) {
    const std::string file = path();
    {
        OfflineDatabase db(file, options);
        ASSERT_TRUE(db.put(Resource::source("https://example.com/a"), bytesResponse("a")).first);
    }
    // The sqlite3 tool holds an exclusive lock for a second, then commits.
    const std::string begin = path("begin.sql"), commit = path("commit.sql");
    vdr::test::writeSql(begin,
                        "BEGIN EXCLUSIVE; INSERT INTO resources (url, kind, accessed) VALUES ('other', 1, 1);\n");
    vdr::test::writeSql(commit, "COMMIT;\n");
    // The first script takes the lock at once; the sleep keeps the tool's input open, and with it
    // the transaction, until the commit arrives. The trailing ampersand lets system return while
    // this goes on.
    const std::string command = "(cat '" + begin + "'; sleep 1; cat '" + commit + "') | sqlite3 '" + file + "' &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Gives the tool time to get its lock. About 700 ms of the second then remain, so the 300 ms
    // demanded below leaves slack for a slow start.
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    OfflineDatabase db(file, options);
    EXPECT_TRUE(db.put(Resource::source("https://example.com/b"), bytesResponse("b")).first);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_TRUE(db.get(Resource::source("https://example.com/a")));
    // The three rows are a, the tool's own row and b: neither writer lost anything.
    EXPECT_EQ(sqlite3(file, "SELECT COUNT(*) FROM resources"), "3");
}

// A file cut short (a copy that stopped, a full disk of another tool) is met
// when opened, discarded, and the cache works again on the next write.
TEST_F(OfflineDatabaseTest, TruncatedFileIsDiscardedAndTheCacheWorksAgain) {
    {
        OfflineDatabase db(path(), options);
        // 200 bodies of 3000 bytes make some 600,000 bytes, so halving the file cuts away pages in
        // use.
        for (int i = 0; i < 200; ++i)
            db.put(Resource::source("https://example.com/" + std::to_string(i)), bytesResponse(noise(3000, i)));
    }
    {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.resize(file.size() / 2));
    }
    OfflineDatabase db(path(), options);
    int found = 0;
    for (int i = 0; i < 200; ++i) {
        const auto read = db.get(Resource::source("https://example.com/" + std::to_string(i)));
        if (read) {
            // What is answered is what was stored, never a part of it.
            EXPECT_EQ(*read->data, noise(3000, i)) << i;
            ++found;
        }
    }
    // Finding nothing is allowed too, since a discarded file takes its rows with it; finding all
    // 200 would mean the cut had no effect.
    EXPECT_LT(found, 200);
    EXPECT_TRUE(waitForLog("(11): Can't open database: database disk image is malformed", "ERROR"));
    EXPECT_TRUE(db.put(Resource::source("https://example.com/new"), bytesResponse("new")).first);
    ASSERT_TRUE(db.get(Resource::source("https://example.com/new")));
    // Read from outside the object, this shows that the replacement is a sound SQLite file and not
    // the truncated one still in use.
    EXPECT_EQ(sqlite3(path(), "PRAGMA integrity_check"), "ok");
}
