/*
 * Opens the SQLite file behind the cache, brings an older schema up to user_version 6 and puts
 * unusable files out of the way. The connection is made on demand: statement() goes through
 * database(), which opens and migrates when nothing is open, so work after a failed open tries
 * again. What was prepared or measured on a connection is dropped in closeConnection(), which runs
 * before the path, the mode or the file itself changes. Failures go from a catch block to
 * logFailure(), which picks by result code between keeping the file, deleting it and renaming it.
 */
#include <vdr/storage/offline_database.hpp>

#include <vdr/storage/offline_schema.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/util/exception.hpp>
#include <vdr/util/io.hpp>
#include <vdr/util/logging.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace vdr {

namespace sql = ostrel::sqlite;

namespace {
// Shared constants rather than repeated literals: the statement cache is keyed by address, so one
// pointer means one prepared statement.
const char* const userVersionSql = "PRAGMA user_version";
const char* const autoVacuumSql = "PRAGMA auto_vacuum";

bool fileExists(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file.good();
}
}  // namespace

OfflineDatabase::OfflineDatabase(std::string path_, const TileServerOptions& options)
    : path(std::move(path_)), tileServerOptions(options) {
    try {
        openAndMigrate();
    } catch (...) {
        logFailure("open database");
    }
}

OfflineDatabase::~OfflineDatabase() {
    try {
        closeConnection();
    } catch (...) {
        // Teardown must not throw; the connection is gone either way.
    }
}

void OfflineDatabase::closeConnection() {
    // Statements are prepared on this connection, so they have to go before it does.
    statements.clear();
    knownPageSize.reset();
    usageAfterLastWrite.reset();
    // Counted in this file: the next one opened here may be another or a new one.
    ambientCacheSizeValue.reset();
    aliasTileCountValue.reset();
    db.reset();
}

sql::Database& OfflineDatabase::database() {
    if (!db)
        openAndMigrate();
    return *db;
}

// Each round starts with a fresh connection and ends in a return, or in a continue once the old
// connection is closed. The cases fall through: a version 2 file is compacted, becomes 3, then 5,
// and gets its new columns as 6.
void OfflineDatabase::openAndMigrate() {
    for (;;) {
        // A read-only connection cannot migrate, so it returns before the version is read and
        // takes the schema as it stands.
        if (readOnly) {
            db = std::make_unique<sql::Database>(sql::Database::open(path, sql::ReadOnly));
            db->setBusyTimeout(std::chrono::milliseconds::max());
            db->exec("PRAGMA foreign_keys = ON");
            return;
        }
        db = std::make_unique<sql::Database>(sql::Database::open(path, sql::ReadWriteCreate));
        db->setBusyTimeout(std::chrono::milliseconds::max());
        db->exec("PRAGMA foreign_keys = ON");

        // The cast makes a negative version huge: -1 becomes 18446744073709551615 and is treated
        // as a newer, foreign layout.
        const auto version = static_cast<std::uint64_t>(pragmaValue(userVersionSql));
        if (version > std::uint64_t(offlineDatabaseSchemaVersion)) {
            moveAsideForeignFile();
            continue;
        }
        switch (version) {
            case 0:
            case 1:
                requireWritable();
                db->exec("DROP TABLE IF EXISTS http_cache");
                if (autopack)
                    compact();
                // Another process opening the same new file may have made it meanwhile.
                if (!createSchema()) {
                    closeConnection();
                    continue;
                }
                return;
            case 2:
                requireWritable();
                compact();
                db->exec("PRAGMA user_version = 3");
                [[fallthrough]];
            case 3:
            case 4:
                requireWritable();
                db->exec("PRAGMA journal_mode = DELETE");
                db->exec("PRAGMA synchronous = FULL");
                db->exec("PRAGMA user_version = 5");
                [[fallthrough]];
            case 5: {
                requireWritable();
                // Written under the write lock, and only when no other process migrated meanwhile.
                sql::Transaction transaction(*db, sql::Transaction::Immediate);
                if (pragmaValue(userVersionSql) != 5) {
                    // Ended by hand: the transaction object still refers to *db, which
                    // closeConnection() destroys while that object is in scope.
                    transaction.rollback();
                    closeConnection();
                    continue;
                }
                // The columns and the version commit together. Were 5 left behind with the columns
                // added, the next open would fail on a duplicate column.
                db->exec("ALTER TABLE resources ADD COLUMN must_revalidate INTEGER NOT NULL DEFAULT 0");
                db->exec("ALTER TABLE tiles ADD COLUMN must_revalidate INTEGER NOT NULL DEFAULT 0");
                db->exec("PRAGMA user_version = 6");
                transaction.commit();
                return;
            }
            default:
                return;
        }
    }
}

bool OfflineDatabase::createSchema() {
    requireWritable();
    // Has to precede the transaction, since VACUUM cannot run inside one.
    compact();
    db->exec("PRAGMA journal_mode = DELETE");
    db->exec("PRAGMA synchronous = FULL");
    // The version is read again under the write lock: of several processes
    // opening one new file, one makes the schema and the others take it.
    sql::Transaction transaction(*db, sql::Transaction::Immediate);
    // Versions 0 and 1 are the ones that lead here; anything higher was committed by another
    // process, and the caller reopens to read it.
    if (pragmaValue(userVersionSql) > 1)
        return false;
    db->exec(offlineDatabaseSchema);
    db->exec("PRAGMA user_version = 6");
    transaction.commit();
    return true;
}

// Looks up by the address of the text, not its characters, so pass literals or constants that
// outlive the map. The reference holds until closeConnection(). database() comes first because
// opening can itself fill or clear the map.
sql::Statement& OfflineDatabase::statement(const char* text) {
    auto& db_ = database();
    auto it = statements.find(text);
    if (it == statements.end()) {
        it = statements.emplace(text, std::make_unique<sql::Statement>(db_, text)).first;
    }
    return *it->second;
}

std::int64_t OfflineDatabase::pragmaValue(const char* text) {
    sql::Query query(statement(text));
    query.run();
    return query.get<std::int64_t>(0);
}

void OfflineDatabase::requireWritable() const {
    if (readOnly)
        throw std::runtime_error("Cannot modify database in read-only mode");
}

void OfflineDatabase::compact() {
    requireWritable();
    knownPageSize.reset();
    // 2 is SQLite's incremental mode. A file in another mode needs one full VACUUM for the setting
    // to take effect; after that, handing back the free pages is enough.
    if (pragmaValue(autoVacuumSql) != 2) {
        database().exec("PRAGMA auto_vacuum = INCREMENTAL");
        database().exec("VACUUM");
    } else {
        database().exec("PRAGMA incremental_vacuum");
    }
}

void OfflineDatabase::discardDatabase() {
    Logger::record(LogSeverity::Warning, LogEvent::Database, "Removing existing incompatible offline database");
    closeConnection();
    ++generation;
    util::deleteFile(path);
}

void OfflineDatabase::moveAsideForeignFile() {
    closeConnection();
    ++generation;
    if (path == ":memory:" || !fileExists(path))
        return;
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string target;
    for (int n = 0;; ++n) {
        // For "cache.db" at second 1000 the names tried are "cache.db.unrecognized-1000", then the
        // same with "-1", "-2" and so on, because a rename may replace an existing file.
        target = path + ".unrecognized-" + std::to_string(stamp) + (n ? "-" + std::to_string(n) : "");
        if (!fileExists(target))
            break;
    }
    if (std::rename(path.c_str(), target.c_str()) != 0) {
        throw util::IOException(errno, "Could not move aside file " + path);
    }
    Logger::record(LogSeverity::Warning, LogEvent::Database,
                   "Moved a file that is not a usable cache database aside to " + target);
}

// Call it only from a catch block: the bare throw below raises the current exception again to sort
// it by type, and without one the program terminates.
void OfflineDatabase::logFailure(const char* action) {
    const std::string prefix = std::string("Can't ") + action;
    try {
        throw;
    } catch (const sql::Exception& e) {
        const bool notOurs = e.code == sql::ResultCode::NotADB;
        // A read-only error counts as broken only when SQLite reports that the file was moved
        // under the connection; other read-only errors leave it alone.
        const bool broken =
            e.code == sql::ResultCode::Corrupt ||
            (e.code == sql::ResultCode::ReadOnly && e.extendedCode == sql::ExtendedResultCode::ReadOnlyDBMoved);
        if (!notOurs && !broken) {
            // Temporary: the database stays open and unchanged.
            Logger::record(LogSeverity::Warning, LogEvent::Database, int(e.code), prefix + ": " + e.what());
            return;
        }
        Logger::record(LogSeverity::Error, LogEvent::Database, int(e.code), prefix + ": " + e.what());
        try {
            if (notOurs) {
                moveAsideForeignFile();
            } else {
                discardDatabase();
            }
        } catch (const util::IOException& io) {
            Logger::record(LogSeverity::Error, LogEvent::Database, io.code, prefix + ": " + io.what());
        }
    } catch (const util::IOException& e) {
        Logger::record(LogSeverity::Error, LogEvent::Database, e.code, prefix + ": " + e.what());
    } catch (const OstrelTileLimitExceededException&) {
        // This type derives from std::runtime_error, so its handler must stand before that one. It
        // is passed on to the caller, not logged.
        throw;
    } catch (const std::runtime_error& e) {
        Logger::record(LogSeverity::Error, LogEvent::Database, prefix + ": " + e.what());
    } catch (...) {
        Logger::record(LogSeverity::Error, LogEvent::Database, prefix);
    }
}

void OfflineDatabase::changePath(const std::string& newPath) {
    Logger::record(LogSeverity::Info, LogEvent::Database, "Changing the database path.");
    closeConnection();
    ++generation;
    path = newPath;
    try {
        openAndMigrate();
    } catch (...) {
        // Stay closed; the next operation retries and logs with its own action.
        logFailure("open database");
    }
}

std::exception_ptr OfflineDatabase::reset() {
    try {
        discardDatabase();
        openAndMigrate();
        return nullptr;
    } catch (...) {
        logFailure("reset database");
        // Handlers inside logFailure() have ended by now, so this is the original failure, not one
        // met while putting the file away.
        return std::current_exception();
    }
}

std::exception_ptr OfflineDatabase::pack() {
    try {
        database();
        compact();
        return nullptr;
    } catch (...) {
        logFailure("pack storage");
        return std::current_exception();
    }
}

void OfflineDatabase::setReadOnly(bool value) {
    if (value == readOnly)
        return;
    // The mode is fixed when a connection opens, so switching means reopening. The file stays the
    // same, hence no new generation.
    closeConnection();
    readOnly = value;
    try {
        openAndMigrate();
    } catch (...) {
        logFailure("reopen database read-only");
    }
}

}  // namespace vdr
