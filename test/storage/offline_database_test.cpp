#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/sqlite.hpp>

#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vdr;
using vdr::test::LogCapture;
using vdr::test::sqlite3;
using vdr::test::legacySchema;

namespace {

class OfflineDatabaseTest : public ::testing::Test {
protected:
    std::string path(const char* name = "cache.db") const {
        return dir.filePath(QString::fromUtf8(name)).toStdString();
    }

    bool waitForLog(const std::string& needle, const std::string& severity = "") const {
        if (log.waitFor(needle, severity))
            return true;
        for (const auto& line : log.all())
            ADD_FAILURE() << "log: " << line;
        return false;
    }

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
    EXPECT_EQ(sqlite3(path(), "PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(sqlite3(path(), "PRAGMA journal_mode"), "delete");

    // A second open keeps what is there.
    sqlite3(path(), "INSERT INTO resources (url, kind, accessed) VALUES ('u', 1, 5)");
    { OfflineDatabase again(path(), options); }
    EXPECT_EQ(sqlite3(path(), "SELECT url FROM resources"), "u");
}

TEST_F(OfflineDatabaseTest, InMemoryDatabase) {
    OfflineDatabase db(":memory:", options);
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);
    EXPECT_EQ(db.pragmaValue("PRAGMA foreign_keys"), 1);
}

TEST_F(OfflineDatabaseTest, MigratesEveryOlderVersion) {
    struct Case {
        int version;
        bool legacyHttpCache;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}};
    for (const auto& c : cases) {
        const std::string file = path(("v" + std::to_string(c.version) + ".db").c_str());
        if (c.legacyHttpCache) {
            sqlite3(file, "CREATE TABLE http_cache (url TEXT, data BLOB); PRAGMA user_version = 1");
        } else {
            sqlite3(file, std::string(legacySchema) + "PRAGMA user_version = " + std::to_string(c.version));
        }
        { OfflineDatabase db(file, options); }
        SCOPED_TRACE(c.version);
        EXPECT_EQ(sqlite3(file, "PRAGMA user_version"), "6");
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
    const QByteArray content("this is a user's document, not a database\n", 42);
    {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Long enough to look like a database header of a real file.
        for (int i = 0; i < 200; ++i)
            file.write(content);
    }
    OfflineDatabase db(path(), options);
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
        for (qint64 offset = 4096; offset < size; offset += 512) {
            file.seek(offset);
            file.write(QByteArray(512, '\x5a'));
        }
    }
    OfflineDatabase db(path(), options);
    try {
        ostrel::sqlite::Query query(db.statement("SELECT COUNT(*), SUM(LENGTH(data)) FROM resources"));
        query.run();
        ADD_FAILURE() << "corruption went unnoticed";
    } catch (...) {
        db.logFailure("read resource");
    }
    EXPECT_TRUE(waitForLog("(11): Can't read resource: ", "ERROR"));
    EXPECT_TRUE(waitForLog("Removing existing incompatible offline database", "WARNING"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path())));
    EXPECT_EQ(db.pragmaValue("PRAGMA user_version"), 6);  // recreated on the next use
}

TEST_F(OfflineDatabaseTest, UnopenablePathStaysClosed) {
    OfflineDatabase db(path("missing/dir/cache.db"), options);
    EXPECT_FALSE(db.isOpen());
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
    OfflineDatabase ro(path("other.db"), options);
    ro.setReadOnly(true);  // reopens the existing file read-only
    EXPECT_TRUE(ro.isOpen());
    ro.changePath(old);
    EXPECT_EQ(ro.pragmaValue("PRAGMA user_version"), 2);
    EXPECT_EQ(sqlite3(old, "PRAGMA user_version"), "2");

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
    EXPECT_TRUE(asideFiles().empty());
}

TEST_F(OfflineDatabaseTest, SettingsSurviveReopen) {
    OfflineDatabase db(path(), options);
    db.setAliasTileLimit(12);
    db.setMaximumAmbientCacheSize(1000);
    db.changePath(path("second.db"));
    EXPECT_EQ(db.getAliasTileLimit(), 12u);
    EXPECT_EQ(db.getMaximumAmbientCacheSize(), 1000u);
    EXPECT_EQ(sqlite3(path("second.db"), "PRAGMA user_version"), "6");
    EXPECT_TRUE(waitForLog("Changing the database path."));
}
