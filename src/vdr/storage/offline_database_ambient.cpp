// The ambient cache half of OfflineDatabase: reads, writes and eviction.
#include <vdr/storage/offline_database.hpp>

#include <vdr/storage/offline_database_keys.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/logging.hpp>

#include <algorithm>

namespace vdr {

namespace sql = ostrel::sqlite;
using offline::bindTileKey;
using offline::isTile;

namespace {

// Chosen by measurement (bench/cache_bench.cpp, bench/compression_bench.cpp):
// on real vector tiles a search for repeats keeps 0.74-0.78 of the raw size
// where Huffman codes alone keep 0.81-0.82, and on glyph ranges, JSON and
// text 0.06 where they keep 0.85. The greedy encoder keeps about what zlib's
// fastest level keeps, at several times its speed.
constexpr auto kStoredCompression = util::DeflateStrategy::Greedy;

// The two codes for which logFailure() puts the file away. readEntry() lets them through and
// answers other errors with a plain read.
bool isDamagedFile(const sql::Exception& e) {
    return e.code == sql::ResultCode::NotADB || e.code == sql::ResultCode::Corrupt;
}

}  // namespace

// --- measuring -------------------------------------------------------------

// Plain pragmas: their table-valued forms prepare a statement of their own
// on every run. The page size pragma is prepared anew on every run as well,
// and only a vacuum changes the size: it is read again after ours, and after
// a change by another connection (which moves the data version).
OfflineDatabase::PageUsageSnapshot OfflineDatabase::pageUsage() {
    return pageUsageAt(pragmaValue("PRAGMA data_version"));
}

OfflineDatabase::PageUsageSnapshot OfflineDatabase::pageUsageAt(std::int64_t dataVersion) {
    // SQLite moves data_version when another connection commits, not for our own commits, so an
    // unchanged value means that nobody else can have vacuumed the file to another page size.
    if (!knownPageSize || knownPageSize->dataVersion != dataVersion)
        knownPageSize = KnownPageSize{static_cast<std::uint64_t>(pragmaValue("PRAGMA page_size")), dataVersion};
    return countPages(knownPageSize->size);
}

OfflineDatabase::PageUsageSnapshot OfflineDatabase::countPages(std::uint64_t pageSize) {
    PageUsageSnapshot usage;
    usage.pageSize = pageSize;
    usage.pageCount = static_cast<std::uint64_t>(pragmaValue("PRAGMA page_count"));
    const auto freePages = static_cast<std::uint64_t>(pragmaValue("PRAGMA freelist_count"));
    // With 4096-byte pages, 100 in the file and 10 free, this gives 4096 * 90 = 368640. The min
    // keeps the unsigned difference from wrapping around should the free count exceed the page
    // count.
    usage.bytesInUse = usage.pageSize * (usage.pageCount - std::min(freePages, usage.pageCount));
    return usage;
}

std::uint64_t OfflineDatabase::bytesReleasedSince(const PageUsageSnapshot& snapshot) {
    const auto freePages = pragmaValue("PRAGMA freelist_count");
    // Needs only the free page count, on the condition that the file still has as many pages as in
    // the snapshot, which holds for deletes before a vacuum. From 368640 bytes in use of 100
    // pages, 13 free pages now give 368640 + 4096 * (13 - 100) = 12288, the three pages freed
    // since.
    const std::int64_t released = std::int64_t(snapshot.bytesInUse) +
                                  std::int64_t(snapshot.pageSize) * (freePages - std::int64_t(snapshot.pageCount));
    return released > 0 ? std::uint64_t(released) : 0;
}

// Counts the file's pages anew, unlike bytesReleasedSince(), so it also holds after a vacuum has
// shortened the file. The result is negative when fewer bytes are in use than at the snapshot.
std::int64_t OfflineDatabase::bytesAddedSince(const PageUsageSnapshot& snapshot) {
    return std::int64_t(countPages(snapshot.pageSize).bytesInUse) - std::int64_t(snapshot.bytesInUse);
}

void OfflineDatabase::addToTrackedSize(std::int64_t delta) {
    // Without a first measurement there is nothing to adjust; ambientCacheSize() will count the
    // rows when the size is next needed.
    if (!ambientCacheSizeValue)
        return;
    const std::int64_t next = std::int64_t(*ambientCacheSizeValue) + delta;
    // The value starts as a sum of column lengths but moves by whole pages, so it can drift below
    // zero: 1000 tracked bytes less one 4096-byte page is stored as 0, not as a wrapped unsigned
    // number.
    ambientCacheSizeValue = next > 0 ? std::uint64_t(next) : 0;
}

// Scans both tables once and keeps the sum; later writes adjust it through addToTrackedSize(). On
// failure the value stays empty, so the next call measures again.
std::exception_ptr OfflineDatabase::ambientCacheSize() {
    if (ambientCacheSizeValue)
        return nullptr;
    // The left joins with IS NULL keep just the rows that no region links. IFNULL around a
    // nullable column matters because one NULL would make the whole row's sum NULL and drop it
    // from the total. UNION ALL matters too: if both tables came to 500 bytes, UNION would merge
    // the equal rows and report 500 instead of 1000.
    static const char* const sizeSql =
        "SELECT SUM(size) FROM ("
        "SELECT IFNULL(SUM(IFNULL(LENGTH(data), 0) + LENGTH(id) + LENGTH(url_template) + LENGTH(pixel_ratio) + "
        "LENGTH(x) + LENGTH(y) + LENGTH(z) + IFNULL(LENGTH(expires), 0) + IFNULL(LENGTH(modified), 0) + "
        "IFNULL(LENGTH(etag), 0) + LENGTH(compressed) + LENGTH(accessed) + LENGTH(must_revalidate)), 0) AS size "
        "FROM tiles LEFT JOIN region_tiles ON tile_id = tiles.id WHERE tile_id IS NULL "
        "UNION ALL "
        "SELECT IFNULL(SUM(IFNULL(LENGTH(data), 0) + LENGTH(id) + LENGTH(url) + LENGTH(kind) + "
        "IFNULL(LENGTH(expires), 0) + IFNULL(LENGTH(modified), 0) + IFNULL(LENGTH(etag), 0) + LENGTH(compressed) + "
        "LENGTH(accessed) + LENGTH(must_revalidate)), 0) AS size "
        "FROM resources LEFT JOIN region_resources ON resource_id = resources.id WHERE resource_id IS NULL)";
    try {
        sql::Query query(statement(sizeSql));
        query.run();
        ambientCacheSizeValue = static_cast<std::uint64_t>(query.get<std::int64_t>(0));
        return nullptr;
    } catch (const sql::Exception&) {
        logFailure("cannot get current ambient cache size");
        return std::current_exception();
    }
}

bool OfflineDatabase::isDisabled() {
    // A limit of 0 alone does not switch the cache off: while a region exists, its rows must still
    // be found by get().
    if (maximumAmbientCacheSize != 0)
        return false;
    try {
        sql::Query query(statement("SELECT COUNT(*) FROM regions"));
        query.run();
        return query.get<std::int64_t>(0) == 0;
    } catch (...) {
        // A count that fails is taken as disabled and not logged here, so callers that need the
        // error open the database beforehand.
        return true;
    }
}

// --- reading ---------------------------------------------------------------

std::optional<Response> OfflineDatabase::get(const Resource& resource) {
    try {
        // Misses, a disabled cache and failed reads look the same to the caller: nothing is
        // returned.
        if (isDisabled())
            return std::nullopt;
        auto entry = readEntry(resource);
        if (!entry)
            return std::nullopt;
        return std::move(entry->first);
    } catch (...) {
        logFailure("read resource");
        return std::nullopt;
    }
}

namespace {

// The columns a read returns, in this order, from the row that was found.
std::pair<Response, std::uint64_t> entryFromRow(sql::Query& row) {
    // Both the UPDATE with RETURNING and the plain SELECT in readEntry() list their columns in
    // this order; a change to one has to be made in the others and in these indexes.
    Response response;
    response.etag = row.get<std::optional<std::string>>(0);
    response.expires = row.get<std::optional<sql::TimePoint>>(1);
    response.mustRevalidate = row.get<bool>(2);
    response.modified = row.get<std::optional<sql::TimePoint>>(3);
    const bool compressed = row.get<bool>(5);
    // Read in place: a packed blob is only inflated, a plain one copied once.
    const auto data = row.getView(4);
    std::uint64_t size = 0;
    if (!data) {
        // NULL data stands for "no content", which differs from an empty blob: that one gives an
        // empty string and leaves noContent alone.
        response.noContent = true;
    } else {
        // The size as stored, before inflating: a 1000-byte body packed to 400 is reported as 400,
        // the same measure that writeEntry() returns.
        size = data->size();
        if (compressed) {
            response.data = std::make_shared<const std::string>(util::decompress(*data, 47));
        } else {
            response.data = std::make_shared<const std::string>(*data);
        }
    }
    return {std::move(response), size};
}

}  // namespace

std::optional<std::pair<Response, std::uint64_t>> OfflineDatabase::readEntry(const Resource& resource) {
    const bool tile = isTile(resource);
    if (!readOnly) {
        // The new access time and the row in one statement: one lookup and
        // one transaction instead of two. The row comes back as it was read.
        try {
            std::optional<sql::Query> touch;
            if (tile) {
                touch.emplace(
                    statement("UPDATE tiles SET accessed = ?1 WHERE url_template = ?2 AND pixel_ratio = ?3 AND x = ?4 "
                              "AND y = ?5 AND z = ?6 RETURNING etag, expires, must_revalidate, modified, data, "
                              "compressed"));
                touch->bind(1, util::now());
                // The tile key fills five parameters from the given index on, here ?2 to ?6; in
                // the SELECT below it starts at 1.
                bindTileKey(*touch, 2, *resource.tileParameters);
            } else {
                touch.emplace(
                    statement("UPDATE resources SET accessed = ?1 WHERE url = ?2 RETURNING etag, expires, "
                              "must_revalidate, modified, data, compressed"));
                touch->bind(1, util::now());
                touch->bind(2, resource.url);
            }
            // No row came back, so nothing matched the key and the SELECT below would find nothing
            // either.
            if (!touch->run())
                return std::nullopt;
            // Copied out before the statement runs on, because the data is read through a view
            // into the current row.
            auto entry = entryFromRow(*touch);
            // The statement's last step commits the access time.
            touch->run();
            return entry;
        } catch (const sql::Exception& e) {
            // A damaged file has to reach the caller's logFailure(). With other errors, such as a
            // lock or a full disk, the entry can still be served, just without its new access
            // time, so control falls through to the SELECT.
            if (isDamagedFile(e))
                throw;
            Logger::record(LogSeverity::Warning, LogEvent::Database, int(e.code),
                           std::string("Can't update timestamp: ") + e.what());
        }
    }

    // Reached in read-only mode, or when the access time could not be written.
    std::optional<sql::Query> query;
    if (tile) {
        query.emplace(
            statement("SELECT etag, expires, must_revalidate, modified, data, compressed FROM tiles WHERE "
                      "url_template = ?1 AND pixel_ratio = ?2 AND x = ?3 AND y = ?4 AND z = ?5"));
        bindTileKey(*query, 1, *resource.tileParameters);
    } else {
        query.emplace(statement(
            "SELECT etag, expires, must_revalidate, modified, data, compressed FROM resources WHERE url = ?1"));
        query->bind(1, resource.url);
    }
    if (!query->run())
        return std::nullopt;
    return entryFromRow(*query);
}

// Gives the stored length without reading the data out or touching the access time, so asking does
// not make an entry look recently used.
std::optional<std::uint64_t> OfflineDatabase::entrySize(const Resource& resource) {
    std::optional<sql::Query> query;
    if (isTile(resource)) {
        query.emplace(
            statement("SELECT LENGTH(data) FROM tiles WHERE url_template = ?1 AND pixel_ratio = ?2 AND x = "
                      "?3 AND y = ?4 AND z = ?5"));
        bindTileKey(*query, 1, *resource.tileParameters);
    } else {
        query.emplace(statement("SELECT LENGTH(data) FROM resources WHERE url = ?1"));
        query->bind(1, resource.url);
    }
    if (!query->run())
        return std::nullopt;
    const auto size = query->get<std::optional<std::int64_t>>(0);
    // A row with NULL data is answered like a missing row, while an empty blob gives 0.
    if (!size)
        return std::nullopt;
    return static_cast<std::uint64_t>(*size);
}

// --- writing ---------------------------------------------------------------

std::pair<bool, std::uint64_t> OfflineDatabase::put(const Resource& resource, const Response& response) {
    if (readOnly)
        return {false, 0};
    try {
        // Opened ahead of isDisabled(), which would turn a failed open into "disabled" and hide it
        // from the handler below.
        database();
        if (isDisabled())
            return {false, 0};
        // Takes the write lock at once, so measuring, evicting and writing see one state of the
        // file, and a failure brings evicted rows back together with the old entry.
        sql::Transaction transaction(database(), sql::Transaction::Immediate);
        auto result = writeEntry(resource, response, true);
        transaction.commit();
        return result;
    } catch (...) {
        // Rolled back: the pages are as they were before.
        usageAfterLastWrite.reset();
        logFailure("write resource");
        return {false, 0};
    }
}

std::optional<std::string> OfflineDatabase::packForStorage(const std::string& data) {
    // Gzipped tiles and images do not get shorter: deflating them again would only cost time.
    if (util::isCompressedFormat(data))
        return std::nullopt;
    // The level is zlib's, for which the greedy encoder has no use.
    return util::compressIfShorter(data, 15, 1, kStoredCompression);
}

std::pair<bool, std::uint64_t> OfflineDatabase::writeEntry(const Resource& resource, const Response& response,
                                                           bool evict) {
    requireWritable();
    if (response.error)
        return {false, 0};

    std::optional<std::string> packed;
    const std::string* stored = nullptr;
    // The noContent flag wins: a response that carries both the flag and a body is stored with
    // NULL data.
    const bool hasData = response.data && !response.noContent;
    if (hasData) {
        packed = packForStorage(*response.data);
        // Points at the packed copy or at the response's own string, without another copy. Both
        // outlive the queries below.
        stored = packed ? &*packed : response.data.get();
    }
    const bool compressed = packed.has_value();
    const std::uint64_t size = stored ? stored->size() : 0;

    PageUsageSnapshot snapshot;
    std::int64_t dataVersion = 0;
    if (evict) {
        // A run of writes needs no count before each: the one after the last
        // write stands while nothing has run here since and no other
        // connection has committed.
        const std::uint64_t executions = database().executions();
        dataVersion = pragmaValue("PRAGMA data_version");
        if (usageAfterLastWrite && usageAfterLastWrite->executions == executions &&
            usageAfterLastWrite->dataVersion == dataVersion) {
            snapshot = usageAfterLastWrite->usage;
        } else {
            snapshot = pageUsageAt(dataVersion);
        }
        // Used up whether or not it matched: if this write stops early, the next one has to count
        // afresh and cannot pick up an old figure.
        usageAfterLastWrite.reset();
        if (!makeRoom(size, snapshot)) {
            Logger::record(LogSeverity::Info, LogEvent::Database, "Unable to make space for entry");
            return {false, 0};
        }
    }

    requireWritable();
    const bool tile = isTile(resource);
    const auto now = util::now();
    bool inserted = false;

    // Writes the pair that entryFromRow() reads back: NULL with compressed = false for no content,
    // otherwise the bytes with the flag saying whether they need inflating.
    auto bindData = [&](sql::Query& query, int dataIndex, int compressedIndex) {
        if (!hasData) {
            query.bind(dataIndex, nullptr);
            query.bind(compressedIndex, false);
        } else {
            query.bindBlob(dataIndex, stored->data(), stored->size(), false);
            query.bind(compressedIndex, compressed);
        }
    };

    // The stored body, etag and modified time stay; just the access time and the freshness fields
    // change. If the row is missing, the update touches nothing and no row is made.
    if (response.notModified) {
        if (tile) {
            sql::Query refresh(
                statement("UPDATE tiles SET accessed = ?1, expires = ?2, must_revalidate = ?3 WHERE "
                          "url_template = ?4 AND pixel_ratio = ?5 AND x = ?6 AND y = ?7 AND z = ?8"));
            refresh.bind(1, now);
            refresh.bind(2, response.expires);
            refresh.bind(3, response.mustRevalidate);
            bindTileKey(refresh, 4, *resource.tileParameters);
            refresh.run();
        } else {
            sql::Query refresh(
                statement("UPDATE resources SET accessed = ?1, expires = ?2, must_revalidate = ?3 WHERE url = ?4"));
            refresh.bind(1, now);
            refresh.bind(2, response.expires);
            refresh.bind(3, response.mustRevalidate);
            refresh.bind(4, resource.url);
            refresh.run();
        }
    } else if (tile) {
        const auto& key = *resource.tileParameters;
        // Update first, insert only if no row changed. The row keeps its id this way, and the
        // links in region_tiles refer to that id; replacing the row would give it a new one and
        // lose them.
        sql::Query update(
            statement("UPDATE tiles SET modified = ?1, etag = ?2, expires = ?3, must_revalidate = ?4, "
                      "accessed = ?5, data = ?6, compressed = ?7 WHERE url_template = ?8 AND "
                      "pixel_ratio = ?9 AND x = ?10 AND y = ?11 AND z = ?12"));
        update.bind(1, response.modified);
        update.bind(2, response.etag);
        update.bind(3, response.expires);
        update.bind(4, response.mustRevalidate);
        update.bind(5, now);
        bindData(update, 6, 7);
        bindTileKey(update, 8, key);
        update.run();
        if (update.changes() == 0) {
            sql::Query insert(
                statement("INSERT INTO tiles (url_template, pixel_ratio, x, y, z, modified, "
                          "must_revalidate, etag, expires, accessed, data, compressed) VALUES (?1, ?2, "
                          "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
            bindTileKey(insert, 1, key);
            // The columns here are not in the update's order: must_revalidate comes before etag
            // and expires, and the key comes first.
            insert.bind(6, response.modified);
            insert.bind(7, response.mustRevalidate);
            insert.bind(8, response.etag);
            insert.bind(9, response.expires);
            insert.bind(10, now);
            bindData(insert, 11, 12);
            insert.run();
            inserted = true;
        }
    } else {
        // The same update-then-insert as for tiles, with the URL alone as the key. A known URL
        // that arrives with another kind has its kind overwritten.
        sql::Query update(
            statement("UPDATE resources SET kind = ?1, etag = ?2, expires = ?3, must_revalidate = ?4, "
                      "modified = ?5, accessed = ?6, data = ?7, compressed = ?8 WHERE url = ?9"));
        update.bind(1, static_cast<int>(resource.kind));
        update.bind(2, response.etag);
        update.bind(3, response.expires);
        update.bind(4, response.mustRevalidate);
        update.bind(5, response.modified);
        update.bind(6, now);
        bindData(update, 7, 8);
        update.bind(9, resource.url);
        update.run();
        if (update.changes() == 0) {
            sql::Query insert(
                statement("INSERT INTO resources (url, kind, etag, expires, must_revalidate, modified, "
                          "accessed, data, compressed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
            insert.bind(1, resource.url);
            insert.bind(2, static_cast<int>(resource.kind));
            insert.bind(3, response.etag);
            insert.bind(4, response.expires);
            insert.bind(5, response.mustRevalidate);
            insert.bind(6, response.modified);
            insert.bind(7, now);
            bindData(insert, 8, 9);
            insert.run();
            inserted = true;
        }
    }

    if (evict && ambientCacheSizeValue) {
        // Compared with the snapshot from before eviction, so one difference covers both: three
        // pages freed and two filled change the tracked size by -4096 with 4096-byte pages.
        const auto after = countPages(snapshot.pageSize);
        addToTrackedSize(std::int64_t(after.bytesInUse) - std::int64_t(snapshot.bytesInUse));
        // Good for the next write once this one has committed (see put).
        usageAfterLastWrite = UsageAfterWrite{after, dataVersion, database().executions()};
    }
    return {inserted, size};
}

// --- eviction --------------------------------------------------------------

bool OfflineDatabase::makeRoom(std::uint64_t needed, const PageUsageSnapshot& snapshot) {
    requireWritable();
    // If the size cannot be measured, the cache is taken to be full, so the write has to evict
    // before it may grow the file.
    std::uint64_t current = maximumAmbientCacheSize;
    if (!ambientCacheSize() && ambientCacheSizeValue)
        current = *ambientCacheSizeValue;

    // One page is added as a margin because the file grows by whole pages. With a limit of
    // 52428800, 52420000 bytes tracked, 10000 needed and 4096-byte pages, the estimate is
    // 52434096, which is 5296 too many. One freed page leaves 52430000, still over; two leave
    // 52425904 and end the loop.
    const std::uint64_t start = current + needed + snapshot.pageSize;
    std::uint64_t estimate = start;
    if (estimate <= maximumAmbientCacheSize)
        return true;

    for (;;) {
        sql::TimePoint cutoff;
        {
            // Takes the 50 least recently used unlinked rows of both tables together and returns
            // the latest access time among them. The deletes go by that time rather than by id, so
            // rows sharing it go as well and a round can remove more than 50.
            sql::Query oldest(statement(
                "SELECT MAX(accessed) FROM (SELECT accessed FROM resources LEFT JOIN region_resources ON "
                "resource_id = resources.id WHERE resource_id IS NULL UNION ALL SELECT accessed FROM tiles LEFT JOIN "
                "region_tiles ON tile_id = tiles.id WHERE tile_id IS NULL ORDER BY accessed ASC LIMIT ?1)"));
            oldest.bind(1, 50);
            if (!oldest.run())
                return false;
            cutoff = oldest.get<sql::TimePoint>(0);
        }
        std::uint64_t removed = 0;
        {
            sql::Query resources(statement(
                "DELETE FROM resources WHERE id IN (SELECT resources.id FROM resources LEFT JOIN region_resources ON "
                "resource_id = resources.id WHERE resource_id IS NULL AND accessed <= ?1)"));
            resources.bind(1, cutoff);
            resources.run();
            removed += resources.changes();
        }
        {
            sql::Query tiles(
                statement("DELETE FROM tiles WHERE id IN (SELECT tiles.id FROM tiles LEFT JOIN region_tiles ON "
                          "tile_id = tiles.id WHERE tile_id IS NULL AND accessed <= ?1)"));
            tiles.bind(1, cutoff);
            tiles.run();
            removed += tiles.changes();
        }
        // No unlinked row is left to evict. What remains belongs to regions and is kept, so the
        // caller has to do without the space.
        if (removed == 0)
            return false;

        // Released bytes are cumulative against the one snapshot: lower the start estimate by them.
        const std::uint64_t released = bytesReleasedSince(snapshot);
        // Stops at 0 when more was released than the estimate held, since an unsigned subtraction
        // would wrap and keep the loop evicting.
        estimate = start > released ? start - released : 0;
        if (estimate <= maximumAmbientCacheSize)
            return true;
    }
}

// --- whole-cache operations ------------------------------------------------

std::exception_ptr OfflineDatabase::invalidateAmbientCache() {
    // Marks the unlinked rows as expired but keeps their data, so a "not modified" answer can make
    // them fresh again without a new download.
    try {
        requireWritable();
        sql::Query tiles(statement(
            "UPDATE tiles SET expires = 0, must_revalidate = 1 WHERE id NOT IN (SELECT tile_id FROM region_tiles)"));
        tiles.run();
        sql::Query resources(
            statement("UPDATE resources SET expires = 0, must_revalidate = 1 WHERE id NOT IN "
                      "(SELECT resource_id FROM region_resources)"));
        resources.run();
        return nullptr;
    } catch (...) {
        logFailure("invalidate ambient cache");
        return std::current_exception();
    }
}

std::exception_ptr OfflineDatabase::clearAmbientCache() {
    try {
        requireWritable();
        sql::Query tiles(statement("DELETE FROM tiles WHERE id NOT IN (SELECT tile_id FROM region_tiles)"));
        tiles.run();
        sql::Query resources(
            statement("DELETE FROM resources WHERE id NOT IN (SELECT resource_id FROM region_resources)"));
        resources.run();
        if (autopack)
            compact();
        // Measured again: kept, the size of the rows just deleted would make every later write evict the others.
        if (ambientCacheSizeValue) {
            // Measured again just when a size was being tracked; otherwise the first write that
            // needs it takes the measurement.
            ambientCacheSizeValue.reset();
            (void)ambientCacheSize();
        }
        return nullptr;
    } catch (...) {
        logFailure("clear ambient cache");
        return std::current_exception();
    }
}

std::exception_ptr OfflineDatabase::setMaximumAmbientCacheSize(std::uint64_t size) {
    const std::uint64_t previous = maximumAmbientCacheSize;
    try {
        database();
    } catch (...) {
        // Closed and cannot open: keep the setting for the next open.
        logFailure("set maximum ambient cache size");
        return std::current_exception();
    }
    if (auto error = ambientCacheSize())
        return error;
    // Assigned only after the file is open and measured, so both failures above leave the old
    // limit in force. It has to precede makeRoom(), which evicts down to this member.
    maximumAmbientCacheSize = size;
    try {
        // Raising the limit, or lowering it to no less than the tracked size, evicts nothing.
        // Going from 30 MiB tracked to a 20 MiB limit evicts in rounds until the estimate fits.
        if (ambientCacheSizeValue && size < *ambientCacheSizeValue) {
            const auto snapshot = pageUsage();
            // The result is not needed: if rows run out first, the new limit stands all the same.
            makeRoom(0, snapshot);
            if (autopack)
                compact();
            // Usually negative here; it is taken after compacting, against the snapshot from
            // before the eviction.
            addToTrackedSize(bytesAddedSince(snapshot));
        }
        return nullptr;
    } catch (...) {
        // Brings back the old limit, but not the rows: no transaction spans these steps, so
        // completed deletes stay.
        maximumAmbientCacheSize = previous;
        logFailure("set maximum ambient cache size");
        return std::current_exception();
    }
}

}  // namespace vdr
