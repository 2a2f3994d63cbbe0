#pragma once

#include <vdr/storage/tile_server_options.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::sqlite {
class Database;
class Statement;
}  // namespace ostrel::sqlite

namespace vdr {

// The ambient cache and offline regions in one SQLite file. Used only on the
// database file source's thread; nothing inside is locked.
class OfflineDatabase {
public:
    OfflineDatabase(std::string path, const TileServerOptions& options);
    ~OfflineDatabase();

    void changePath(const std::string& path);
    std::exception_ptr reset();
    std::exception_ptr pack();
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly; }
    bool isOpen() const { return db != nullptr; }
    const std::string& getPath() const { return path; }

    void setAutoPack(bool value) { autopack = value; }
    void setAliasTileLimit(std::uint64_t limit) { aliasTileLimit = limit; }
    std::uint64_t getAliasTileLimit() const { return aliasTileLimit; }
    void setMaximumAmbientCacheSize(std::uint64_t size) { maximumAmbientCacheSize = size; }
    std::uint64_t getMaximumAmbientCacheSize() const { return maximumAmbientCacheSize; }

    // Internal building blocks of the cache and region operations.
    ostrel::sqlite::Statement& statement(const char* sql);
    std::int64_t pragmaValue(const char* sql);
    void requireWritable() const;
    void compact();
    void discardDatabase();
    void logFailure(const char* action);
    ostrel::sqlite::Database& database();

private:
    void openAndMigrate();
    void createSchema();
    void closeConnection();
    // A file that is not ours (not a database, or a newer layout) is moved
    // aside instead of deleted, so nothing of someone else's is destroyed.
    void moveAsideForeignFile();

    std::string path;
    std::unique_ptr<ostrel::sqlite::Database> db;
    std::map<const char*, std::unique_ptr<ostrel::sqlite::Statement>> statements;
    std::uint64_t maximumAmbientCacheSize = 50 * 1024 * 1024;
    std::uint64_t aliasTileLimit = 6000;
    std::optional<std::uint64_t> aliasTileCount;
    TileServerOptions tileServerOptions;
    std::optional<std::uint64_t> ambientCacheSize;
    bool autopack = true;
    bool readOnly = false;
};

// Raised when an alias tile would take the stored count past its limit.
class OstrelTileLimitExceededException : public std::runtime_error {
public:
    OstrelTileLimitExceededException() : std::runtime_error("Ostrel tile limit exceeded") {}
};

}  // namespace vdr
