#pragma once

#include <vdr/storage/offline_region.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/expected.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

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
    // Changes whenever another file takes the place of the one in use (a path
    // change, a damaged or foreign file put away): its regions are gone.
    std::uint64_t fileGeneration() const { return generation; }

    void setAutoPack(bool value) { autopack = value; }
    void setAliasTileLimit(std::uint64_t limit) { aliasTileLimit = limit; }
    std::uint64_t getAliasTileLimit() const { return aliasTileLimit; }
    std::uint64_t getMaximumAmbientCacheSize() const { return maximumAmbientCacheSize; }

    // The ambient cache: rows that no offline region links.
    std::optional<Response> get(const Resource& resource);
    // (inserted, stored size); (false, 0) when nothing was stored.
    std::pair<bool, std::uint64_t> put(const Resource& resource, const Response& response);
    std::exception_ptr invalidateAmbientCache();
    std::exception_ptr clearAmbientCache();
    std::exception_ptr setMaximumAmbientCacheSize(std::uint64_t size);

    // Offline regions: their rows are never evicted from the ambient cache.
    Expected<std::vector<OfflineRegion>> listRegions();
    Expected<std::optional<OfflineRegion>> readRegion(std::int64_t regionID);
    Expected<OfflineRegion> createRegion(const OfflineRegionDefinition& definition,
                                         const OfflineRegionMetadata& metadata);
    Expected<std::vector<OfflineRegion>> mergeSideDatabase(const std::string& sidePath);
    Expected<OfflineRegionMetadata> updateRegionMetadata(std::int64_t regionID, const OfflineRegionMetadata& metadata);
    std::exception_ptr deleteRegion(const OfflineRegion& region);
    std::exception_ptr invalidateRegion(std::int64_t regionID);
    std::optional<std::pair<Response, std::uint64_t>> readRegionResource(const Resource& resource);
    std::optional<std::uint64_t> regionResourceSize(const Resource& resource);
    // Only the alias tile limit leaves as an exception; the batch before it is committed.
    // Any other failure rolls the batch back and is returned, so that the caller can stop.
    std::exception_ptr storeRegionResources(std::int64_t regionID,
                                            const std::vector<std::pair<Resource, Response>>& batch,
                                            OfflineRegionStatus& status);
    void linkResourcesToRegion(std::int64_t regionID, const std::vector<Resource>& resources);
    Expected<OfflineRegionDefinition> readRegionDefinition(std::int64_t regionID);
    Expected<OfflineRegionStatus> regionCompletedStatus(std::int64_t regionID);
    std::uint64_t aliasTileCount();
    bool exceedsAliasTileLimit(const Resource& resource);

    // Internal building blocks of the cache and region operations.
    ostrel::sqlite::Statement& statement(const char* sql);
    std::int64_t pragmaValue(const char* sql);
    void requireWritable() const;
    void compact();
    void discardDatabase();
    void logFailure(const char* action);
    ostrel::sqlite::Database& database();

    struct PageUsageSnapshot {
        std::uint64_t pageSize = 0;
        std::uint64_t pageCount = 0;
        std::uint64_t bytesInUse = 0;
    };
    PageUsageSnapshot pageUsage();
    // The snapshot at a data version already read, and the counts now.
    PageUsageSnapshot pageUsageAt(std::int64_t dataVersion);
    PageUsageSnapshot countPages(std::uint64_t pageSize);
    std::uint64_t bytesReleasedSince(const PageUsageSnapshot& snapshot);
    std::int64_t bytesAddedSince(const PageUsageSnapshot& snapshot);

    // The bytes a write stores in place of the data itself: its compressed
    // form when that is strictly shorter; nothing otherwise.
    static std::optional<std::string> packForStorage(const std::string& data);
    std::optional<std::pair<Response, std::uint64_t>> readEntry(const Resource& resource);
    std::pair<bool, std::uint64_t> writeEntry(const Resource& resource, const Response& response, bool evict);
    std::optional<std::uint64_t> entrySize(const Resource& resource);
    bool makeRoom(std::uint64_t needed, const PageUsageSnapshot& snapshot);
    // Null on success, else the classified failure.
    std::exception_ptr ambientCacheSize();
    std::optional<std::uint64_t> trackedAmbientCacheSize() const { return ambientCacheSizeValue; }
    bool isDisabled();

private:
    void openAndMigrate();
    // False when another connection made the schema first.
    bool createSchema();
    void closeConnection();
    // A file that is not ours (not a database, or a newer layout) is moved
    // aside instead of deleted, so nothing of someone else's is destroyed.
    void moveAsideForeignFile();
    void addToTrackedSize(std::int64_t delta);
    bool linkToRegion(std::int64_t regionID, const Resource& resource);
    bool isAliasTile(const Resource& resource) const;
    // Whether the path names this database's own file.
    bool namesThisFile(const std::string& otherPath) const;

    std::string path;
    std::unique_ptr<ostrel::sqlite::Database> db;
    std::map<const char*, std::unique_ptr<ostrel::sqlite::Statement>> statements;
    std::uint64_t maximumAmbientCacheSize = 50 * 1024 * 1024;
    std::uint64_t aliasTileLimit = 6000;
    std::optional<std::uint64_t> aliasTileCountValue;
    TileServerOptions tileServerOptions;
    std::optional<std::uint64_t> ambientCacheSizeValue;
    // The connection's page size and the data version it was read at.
    struct KnownPageSize {
        std::uint64_t size = 0;
        std::int64_t dataVersion = 0;
    };
    std::optional<KnownPageSize> knownPageSize;
    // The counts a write with eviction left, with the connection's data
    // version and statement count when they were taken.
    struct UsageAfterWrite {
        PageUsageSnapshot usage;
        std::int64_t dataVersion = 0;
        std::uint64_t executions = 0;
    };
    std::optional<UsageAfterWrite> usageAfterLastWrite;
    bool autopack = true;
    bool readOnly = false;
    std::uint64_t generation = 0;
};

// Raised when an alias tile would take the stored count past its limit.
class OstrelTileLimitExceededException : public std::runtime_error {
public:
    OstrelTileLimitExceededException() : std::runtime_error("Ostrel tile limit exceeded") {}
};

}  // namespace vdr
