// The offline-region half of OfflineDatabase: regions, their links and merges.
#include <vdr/storage/offline_database.hpp>

#include <vdr/storage/offline_database_keys.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/storage/url_normalization.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/string.hpp>

#include <filesystem>
#include <limits>

namespace vdr {

namespace sql = ostrel::sqlite;
using offline::bindTileKey;
using offline::isTile;

namespace {

// A NULL description becomes empty metadata, just like a stored description of zero length.
OfflineRegionMetadata bytes(const std::optional<std::string>& text) {
    if (!text)
        return {};
    return OfflineRegionMetadata(text->begin(), text->end());
}

}  // namespace

bool OfflineDatabase::isAliasTile(const Resource& resource) const {
    return resource.kind == Resource::Kind::Tile && isAliasURL(tileServerOptions, resource.url);
}

// Failures are logged and handed back as the exception inside the Expected. Each row has its own
// try block around both reading and decoding: of rows 1, 2 and 3 where 2 does not decode, 1 and 3
// are returned. An error from stepping the query itself ends the whole listing.
Expected<std::vector<OfflineRegion>> OfflineDatabase::listRegions() {
    try {
        sql::Query query(statement("SELECT id, definition, description FROM regions"));
        std::vector<OfflineRegion> regions;
        while (query.run()) {
            try {
                regions.push_back(OfflineRegion{query.get<std::int64_t>(0),
                                                decodeRegionDefinition(query.get<std::string>(1)),
                                                bytes(query.get<std::optional<std::string>>(2))});
            } catch (const std::exception& e) {
                // One undecodable region must not hide the others.
                Logger::record(LogSeverity::Error, LogEvent::General, e.what());
            }
        }
        return regions;
    } catch (...) {
        logFailure("list regions");
        return std::current_exception();
    }
}

Expected<std::optional<OfflineRegion>> OfflineDatabase::readRegion(std::int64_t regionID) {
    try {
        sql::Query query(statement("SELECT definition, description FROM regions WHERE id = ?1"));
        query.bind(1, regionID);
        if (!query.run())
            return std::optional<OfflineRegion>();
        const auto definition = query.get<std::string>(0);
        const auto description = query.get<std::optional<std::string>>(1);
        // No row at all was already answered with an empty optional; a row holding neither a
        // definition nor a description is an error. An empty definition beside a non-empty
        // description passes this test and is refused by decodeRegionDefinition, since empty text
        // is not JSON.
        if (definition.empty() && (!description || description->empty())) {
            throw std::runtime_error("Region " + util::toString(regionID) + " not found in database");
        }
        return std::optional<OfflineRegion>(
            OfflineRegion{regionID, decodeRegionDefinition(definition), bytes(description)});
    } catch (...) {
        logFailure("get region");
        return std::current_exception();
    }
}

// The definition is checked, encoded and read back before the insert, so the text that reaches the
// table is one decodeRegionDefinition accepts. A failed read-back is turned into the same
// invalid_argument that validation throws, which gives callers one error type for a bad
// definition.
Expected<OfflineRegion> OfflineDatabase::createRegion(const OfflineRegionDefinition& definition,
                                                      const OfflineRegionMetadata& metadata) {
    try {
        requireWritable();
        // A row that never decodes would be a region that vanishes from every listing.
        validateRegionDefinition(definition);
        const std::string text = encodeRegionDefinition(definition);
        // Coordinates are not checked above: a NaN in a geometry writes text that does not read back.
        try {
            decodeRegionDefinition(text);
        } catch (const std::exception&) {
            throw std::invalid_argument("Invalid offline region definition");
        }
        sql::Query query(statement("INSERT INTO regions (definition, description) VALUES (?1, ?2)"));
        query.bind(1, text);
        query.bindBlob(2, metadata);
        query.run();
        return OfflineRegion{query.lastInsertRowId(), definition, metadata};
    } catch (...) {
        logFailure("create region");
        return std::current_exception();
    }
}

Expected<OfflineRegionMetadata> OfflineDatabase::updateRegionMetadata(std::int64_t regionID,
                                                                      const OfflineRegionMetadata& metadata) {
    try {
        requireWritable();
        sql::Query query(statement("UPDATE regions SET description = ?1 WHERE id = ?2"));
        // Bound as a blob, as in createRegion: SQLite never treats a blob and a text value as
        // equal, and mergeSideDatabase compares descriptions to recognise a region.
        query.bindBlob(1, metadata);
        query.bind(2, regionID);
        query.run();
        return metadata;
    } catch (...) {
        logFailure("update region metadata");
        return std::current_exception();
    }
}

// The order matters: delete the region row, make room, compact if autopack is set, then correct
// the tracked size. The usage snapshot is taken after the DELETE, so the correction covers what
// happens from that point on.
std::exception_ptr OfflineDatabase::deleteRegion(const OfflineRegion& region) {
    try {
        requireWritable();
        {
            sql::Query query(statement("DELETE FROM regions WHERE id = ?1"));
            query.bind(1, region.id);
            query.run();
        }
        // Rows only this region linked are ambient now and may not fit.
        const auto snapshot = pageUsage();
        makeRoom(0, snapshot);
        if (autopack)
            compact();
        addToTrackedSize(bytesAddedSince(snapshot));
        // The region may have held the last link to some alias tiles, so a cached count could be
        // too high; the next aliasTileCount call queries again.
        aliasTileCountValue.reset();
        return nullptr;
    } catch (...) {
        logFailure("delete region");
        return std::current_exception();
    }
}

// Marks the region's tiles and resources as expired and due for revalidation while keeping their
// data. Rows are chosen by their link alone, so a row shared with another region is marked for
// that region as well.
std::exception_ptr OfflineDatabase::invalidateRegion(std::int64_t regionID) {
    try {
        requireWritable();
        {
            sql::Query tiles(
                statement("UPDATE tiles SET expires = 0, must_revalidate = 1 WHERE id IN (SELECT tile_id "
                          "FROM region_tiles WHERE region_id = ?1)"));
            tiles.bind(1, regionID);
            tiles.run();
        }
        sql::Query resources(
            statement("UPDATE resources SET expires = 0, must_revalidate = 1 WHERE id IN (SELECT "
                      "resource_id FROM region_resources WHERE region_id = ?1)"));
        resources.bind(1, regionID);
        resources.run();
        return nullptr;
    } catch (...) {
        logFailure("invalidate region");
        return std::current_exception();
    }
}

// A failed read is logged and then looks to the caller like an empty result. regionResourceSize
// follows the same rule, so nullopt from either is no proof that the entry is absent.
std::optional<std::pair<Response, std::uint64_t>> OfflineDatabase::readRegionResource(const Resource& resource) {
    try {
        return readEntry(resource);
    } catch (...) {
        logFailure("read region resource");
        return std::nullopt;
    }
}

std::optional<std::uint64_t> OfflineDatabase::regionResourceSize(const Resource& resource) {
    try {
        return entrySize(resource);
    } catch (...) {
        logFailure("query region resource");
        return std::nullopt;
    }
}

// Returns true only if this call added the link and no other region holds the same row. False
// covers a row already linked here, a row that is not stored, and one shared with another region.
// Errors are thrown, so the callers here run it inside their own transaction and try block.
bool OfflineDatabase::linkToRegion(std::int64_t regionID, const Resource& resource) {
    requireWritable();
    if (isTile(resource)) {
        // The SELECT finds the tile id by its key within the insert. A tile that is not stored
        // yields no row to insert, and OR IGNORE skips a link that would break a uniqueness
        // constraint; both leave changes() at 0.
        sql::Query insert(
            statement("INSERT OR IGNORE INTO region_tiles (region_id, tile_id) SELECT ?1, tiles.id FROM "
                      "tiles WHERE url_template = ?2 AND pixel_ratio = ?3 AND x = ?4 AND y = ?5 AND z "
                      "= ?6"));
        insert.bind(1, regionID);
        bindTileKey(insert, 2, *resource.tileParameters);
        insert.run();
        if (insert.changes() == 0)
            return false;
        // Only existence matters, hence LIMIT 1. If region 1 already uses the tile, linking it to
        // region 2 finds that link and returns false.
        sql::Query shared(
            statement("SELECT region_id FROM region_tiles, tiles WHERE region_id != ?1 AND url_template "
                      "= ?2 AND pixel_ratio = ?3 AND x = ?4 AND y = ?5 AND z = ?6 AND tile_id = "
                      "tiles.id LIMIT 1"));
        shared.bind(1, regionID);
        bindTileKey(shared, 2, *resource.tileParameters);
        return !shared.run();
    }
    // Also reached by a Tile without tileParameters: it has no key to search by, so it is looked
    // up by URL among the resources.
    sql::Query insert(
        statement("INSERT OR IGNORE INTO region_resources (region_id, resource_id) SELECT ?1, "
                  "resources.id FROM resources WHERE resources.url = ?2"));
    insert.bind(1, regionID);
    insert.bind(2, resource.url);
    insert.run();
    if (insert.changes() == 0)
        return false;
    sql::Query shared(
        statement("SELECT region_id FROM region_resources, resources WHERE region_id != ?1 AND "
                  "resources.url = ?2 AND resource_id = resources.id LIMIT 1"));
    shared.bind(1, regionID);
    shared.bind(2, resource.url);
    return !shared.run();
}

// Queried once and then cached in aliasTileCountValue. storeRegionResources raises the cached
// value as it links tiles, while deleteRegion and mergeSideDatabase clear it. DISTINCT makes a
// tile linked to three regions count once.
std::uint64_t OfflineDatabase::aliasTileCount() {
    if (aliasTileCountValue)
        return *aliasTileCountValue;
    try {
        sql::Query query(
            statement("SELECT COUNT(DISTINCT id) FROM region_tiles, tiles WHERE tile_id = tiles.id AND "
                      "url_template LIKE ?1"));
        query.bind(1, tileServerOptions.uriSchemeAlias() + "://%");
        query.run();
        aliasTileCountValue = static_cast<std::uint64_t>(query.get<std::int64_t>(0));
        return *aliasTileCountValue;
    } catch (...) {
        logFailure("get offline Ostrel tile count");
        // The largest value makes exceedsAliasTileLimit true for an alias tile, so an unreadable
        // count stops downloads rather than lifting the limit. It is not cached, so the next call
        // tries the query again.
        return std::numeric_limits<std::uint64_t>::max();
    }
}

// The URL is tested first, so other resources never cause a count query. Reaching the limit is
// enough: with a limit of 100, a count of 100 gives true.
bool OfflineDatabase::exceedsAliasTileLimit(const Resource& resource) {
    return isAliasTile(resource) && aliasTileCount() >= aliasTileLimit;
}

// Writes the batch in one transaction and adds to status only after the final commit, so a failed
// batch leaves the caller's totals untouched. The tile limit is reported by a thrown
// OstrelTileLimitExceededException, other errors by the returned pointer, so callers have to
// handle both forms.
std::exception_ptr OfflineDatabase::storeRegionResources(std::int64_t regionID,
                                                         const std::vector<std::pair<Resource, Response>>& batch,
                                                         OfflineRegionStatus& status) {
    try {
        requireWritable();
        sql::Transaction transaction(database());
        // Tiles are counted in both pairs. Two tiles of 10 bytes and one other resource of 5 give
        // 3 resources with 25 bytes, and 2 tiles with 20 bytes.
        std::uint64_t resources = 0, resourceBytes = 0, tiles = 0, tileBytes = 0;
        try {
            for (const auto& [resource, response] : batch) {
                requireWritable();
                // The entry has to be written before it is linked, because linkToRegion looks the
                // row up by key or URL and links nothing if it is missing.
                const std::uint64_t size = writeEntry(resource, response, false).second;
                const bool newlyUsed = linkToRegion(regionID, resource);
                // A count first read by the limit test already includes this tile.
                const bool countWasCached = aliasTileCountValue.has_value();
                // Only a tile no region used before can raise the count, so one that another
                // region already holds is accepted even at the limit.
                if (newlyUsed && exceedsAliasTileLimit(resource))
                    throw OstrelTileLimitExceededException();
                // With 7 cached, a new alias tile raises the value to 8. With nothing cached, the
                // limit test has just queried the tables, where this tile is already linked, and
                // cached 8; adding one here would count it twice.
                if (countWasCached && aliasTileCountValue && resource.kind == Resource::Kind::Tile && newlyUsed &&
                    isAliasURL(tileServerOptions, resource.url)) {
                    ++*aliasTileCountValue;
                }
                ++resources;
                resourceBytes += size;
                if (resource.kind == Resource::Kind::Tile) {
                    ++tiles;
                    tileBytes += size;
                }
            }
        } catch (const OstrelTileLimitExceededException&) {
            // What was written up to the limit is kept.
            transaction.commit();
            throw;
        }
        transaction.commit();
        status.completedResourceCount += resources;
        status.completedResourceSize += resourceBytes;
        status.completedTileCount += tiles;
        status.completedTileSize += tileBytes;
        return nullptr;
    } catch (const OstrelTileLimitExceededException&) {
        // Needs its own handler ahead of the general one, which would log the limit and return it
        // as an ordinary failure.
        throw;
    } catch (...) {
        logFailure("write region resources");
        return std::current_exception();
    }
}

// Links entries that are already stored, with one commit for the whole list. Entries missing from
// the tables are passed over, because linkToRegion returns false for them. A failure is only
// logged; the caller gets no signal.
void OfflineDatabase::linkResourcesToRegion(std::int64_t regionID, const std::vector<Resource>& resources) {
    try {
        sql::Transaction transaction(database());
        for (const auto& resource : resources)
            linkToRegion(regionID, resource);
        transaction.commit();
    } catch (...) {
        logFailure("mark resources as used");
    }
}

// A missing id is an error here, unlike in readRegion: the text stays empty and
// decodeRegionDefinition rejects it as malformed.
Expected<OfflineRegionDefinition> OfflineDatabase::readRegionDefinition(std::int64_t regionID) {
    try {
        sql::Query query(statement("SELECT definition FROM regions WHERE id = ?1"));
        query.bind(1, regionID);
        std::string text;
        if (query.run())
            text = query.get<std::string>(0);
        return decodeRegionDefinition(text);
    } catch (...) {
        logFailure("load region");
        return std::current_exception();
    }
}

// Recomputes the totals from the link tables instead of running counters. Sizes are lengths of the
// data as stored. Resource totals include the tiles: 3 linked resources and 4 linked tiles give a
// completedResourceCount of 7.
Expected<OfflineRegionStatus> OfflineDatabase::regionCompletedStatus(std::int64_t regionID) {
    try {
        OfflineRegionStatus status;
        std::uint64_t resourceCount = 0, resourceSize = 0;
        {
            sql::Query query(
                statement("SELECT COUNT(*), SUM(LENGTH(data)) FROM region_resources, resources WHERE "
                          "region_id = ?1 AND resource_id = resources.id"));
            query.bind(1, regionID);
            query.run();
            resourceCount = std::uint64_t(query.get<std::int64_t>(0));
            resourceSize = std::uint64_t(query.get<std::int64_t>(1));
        }
        sql::Query query(
            statement("SELECT COUNT(*), SUM(LENGTH(data)) FROM region_tiles, tiles WHERE region_id = ?1 "
                      "AND tile_id = tiles.id"));
        query.bind(1, regionID);
        query.run();
        status.completedTileCount = std::uint64_t(query.get<std::int64_t>(0));
        status.completedTileSize = std::uint64_t(query.get<std::int64_t>(1));
        status.completedResourceCount = resourceCount + status.completedTileCount;
        status.completedResourceSize = resourceSize + status.completedTileSize;
        return status;
    } catch (...) {
        logFailure("get region status");
        return std::current_exception();
    }
}

// Paths that cannot be compared, for example because a file does not exist, give false instead of
// an exception; the merge then goes on and leaves the path to ATTACH.
bool OfflineDatabase::namesThisFile(const std::string& otherPath) const {
    std::error_code error;
    // Links and other spellings of the path name the same file.
    return std::filesystem::equivalent(std::filesystem::path(path), std::filesystem::path(otherPath), error) && !error;
}

// Attaches the other file as schema side, checks its version and the tile limit, copies everything
// in one transaction, then returns the main regions that match a side region, including those both
// files already had. Once the attach has succeeded, each way out has to call detach, or the name
// side stays taken and the next merge cannot attach.
Expected<std::vector<OfflineRegion>> OfflineDatabase::mergeSideDatabase(const std::string& sidePath) {
    try {
        requireWritable();
    } catch (...) {
        logFailure("merge database");
        return std::current_exception();
    }
    if (namesThisFile(sidePath)) {
        // Attached twice, the file would wait on its own lock for ever at commit;
        // merged into itself, it has nothing to add and gives its regions back.
        return listRegions();
    }
    try {
        // Statements that name the side schema are not cached: it is gone after the merge.
        sql::Statement statement(database(), "ATTACH DATABASE ?1 AS side");
        sql::Query attach(statement);
        attach.bind(1, sidePath);
        attach.run();
    } catch (const sql::Exception& e) {
        Logger::record(LogSeverity::Error, LogEvent::Database, int(e.code),
                       "Can't attach database (" + sidePath + ") for merge: " + e.what());
        return std::current_exception();
    } catch (...) {
        logFailure("merge database");
        return std::current_exception();
    }

    // Exceptions are swallowed because this also runs inside the handlers below, where one
    // escaping would replace the error being reported.
    auto detach = [this] {
        try {
            database().exec("DETACH DATABASE side");
        } catch (...) {
            // Nothing more can be done; the next attach fails and says so.
        }
    };
    try {
        std::int64_t sideVersion = 0;
        {
            sql::Statement versionStatement(database(), "PRAGMA side.user_version");
            sql::Query version(versionStatement);
            version.run();
            sideVersion = version.get<std::int64_t>(0);
        }
        const std::int64_t mainVersion = pragmaValue("PRAGMA user_version");
        // The copy below names the same columns on both sides, so the schemas have to agree.
        // Versions 6 and 6 pass, 5 and 5 fail the minimum, 6 and 7 fail the comparison. An empty
        // SQLite file reports 0 and is refused too.
        if (sideVersion < 6 || sideVersion != mainVersion) {
            throw std::runtime_error("Merge database has incorrect user_version");
        }

        std::uint64_t newAliasTiles = 0;
        {
            // Counts linked alias tiles of the side file whose key has no row in main.tiles; for
            // those the LEFT JOIN leaves mt.id NULL. This runs before the copy, so a merge over
            // the limit leaves the main tables unchanged.
            sql::Statement countStatement(
                database(),
                "SELECT COUNT(DISTINCT st.id) FROM side.tiles st JOIN side.region_tiles srt ON srt.tile_id = st.id "
                "LEFT JOIN main.tiles mt ON mt.url_template = st.url_template AND mt.pixel_ratio = st.pixel_ratio AND "
                "mt.z = st.z AND mt.x = st.x AND mt.y = st.y WHERE mt.id IS NULL AND st.url_template LIKE ?1");
            sql::Query count(countStatement);
            count.bind(1, tileServerOptions.uriSchemeAlias() + "://%");
            count.run();
            newAliasTiles = std::uint64_t(count.get<std::int64_t>(0));
        }
        // An unreadable count is the largest value: saturate rather than wrap.
        const std::uint64_t current = aliasTileCount();
        // Comparing with the maximum minus newAliasTiles avoids the overflowing addition: with
        // current at the maximum and 3 new tiles, total stays at the maximum. The test that
        // follows lets the total reach the limit: with a limit of 100 and 90 present, 10 new tiles
        // pass and 11 do not.
        const std::uint64_t total = current > std::numeric_limits<std::uint64_t>::max() - newAliasTiles
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : current + newAliasTiles;
        if (total > aliasTileLimit)
            throw OstrelTileLimitExceededException();

        {
            sql::Transaction transaction(database());
            // The statements depend on their order. Regions come first so that region_mapping can
            // pair side ids with main ids; IS is used because = never matches two NULL
            // descriptions. Links come after the content and find main rows by tile key or URL,
            // since ids differ between the files. A side row is copied if main has none or its
            // modified time is larger: 200 replaces 100 under main's id, while equal or NULL times
            // keep main's row.
            database().exec(
                "INSERT INTO main.regions (definition, description) "
                "SELECT DISTINCT sr.definition, sr.description FROM side.regions sr "
                "LEFT JOIN main.regions mr ON sr.definition = mr.definition AND sr.description IS mr.description "
                "WHERE mr.definition IS NULL;\n"
                "CREATE TEMPORARY TABLE region_mapping AS "
                "SELECT sr.id AS side_region_id, mr.id AS main_region_id FROM side.regions sr "
                "JOIN main.regions mr ON sr.definition = mr.definition AND sr.description IS mr.description;\n"
                "REPLACE INTO main.tiles (id, url_template, pixel_ratio, z, x, y, expires, modified, etag, data, "
                "compressed, accessed, must_revalidate) "
                "SELECT DISTINCT mt.id, st.url_template, st.pixel_ratio, st.z, st.x, st.y, st.expires, st.modified, "
                "st.etag, st.data, st.compressed, st.accessed, st.must_revalidate FROM side.tiles st "
                "JOIN side.region_tiles srt ON srt.tile_id = st.id "
                "LEFT JOIN main.tiles mt ON mt.url_template = st.url_template AND mt.pixel_ratio = st.pixel_ratio AND "
                "mt.z = st.z AND mt.x = st.x AND mt.y = st.y "
                "WHERE mt.id IS NULL OR st.modified > mt.modified;\n"
                "INSERT OR IGNORE INTO main.region_tiles (region_id, tile_id) "
                "SELECT rm.main_region_id, mt.id FROM side.region_tiles srt "
                "JOIN region_mapping rm ON rm.side_region_id = srt.region_id "
                "JOIN side.tiles st ON st.id = srt.tile_id "
                "JOIN main.tiles mt ON mt.url_template = st.url_template AND mt.pixel_ratio = st.pixel_ratio AND "
                "mt.z = st.z AND mt.x = st.x AND mt.y = st.y;\n"
                "REPLACE INTO main.resources (id, url, kind, expires, modified, etag, data, compressed, accessed, "
                "must_revalidate) "
                "SELECT DISTINCT mr.id, sr.url, sr.kind, sr.expires, sr.modified, sr.etag, sr.data, sr.compressed, "
                "sr.accessed, sr.must_revalidate FROM side.resources sr "
                "JOIN side.region_resources srr ON srr.resource_id = sr.id "
                "LEFT JOIN main.resources mr ON mr.url = sr.url "
                "WHERE mr.id IS NULL OR sr.modified > mr.modified;\n"
                "INSERT OR IGNORE INTO main.region_resources (region_id, resource_id) "
                "SELECT rm.main_region_id, mr.id FROM side.region_resources srr "
                "JOIN region_mapping rm ON rm.side_region_id = srr.region_id "
                "JOIN side.resources sr ON sr.id = srr.resource_id "
                "JOIN main.resources mr ON mr.url = sr.url;\n"
                "DROP TABLE region_mapping;\n");
            transaction.commit();
        }
        // The merged alias tiles count towards the limit of later downloads.
        aliasTileCountValue.reset();

        std::vector<OfflineRegion> merged;
        {
            // Regions are matched by definition and description because their ids differ between
            // the files. DISTINCT returns a main region once even if the side file holds it twice.
            sql::Statement mergedStatement(
                database(),
                "SELECT DISTINCT mr.id, mr.definition, mr.description FROM main.regions mr "
                "JOIN side.regions sr ON sr.definition = mr.definition AND sr.description IS mr.description");
            sql::Query query(mergedStatement);
            while (query.run()) {
                merged.push_back(OfflineRegion{query.get<std::int64_t>(0),
                                               decodeRegionDefinition(query.get<std::string>(1)),
                                               bytes(query.get<std::optional<std::string>>(2))});
            }
        }
        detach();
        return merged;
    } catch (const std::exception& e) {
        // Covers the invalid-definition error too: the side file never stays attached.
        detach();
        Logger::record(LogSeverity::Error, LogEvent::Database, e.what());
        return std::current_exception();
    } catch (...) {
        // By now unwinding has destroyed the transaction and statements of the try block, which
        // matters because SQLite refuses to detach a database that is still in use.
        detach();
        Logger::record(LogSeverity::Error, LogEvent::Database, "Can't merge database");
        return std::current_exception();
    }
}

}  // namespace vdr
