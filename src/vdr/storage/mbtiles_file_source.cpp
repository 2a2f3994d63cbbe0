/*
 * Serves map tiles and TileJSON out of SQLite archives. request() sorts the work on the caller's
 * thread: tiles go straight to the worker, while other resources first have their path checked and
 * may be answered with an error at once. The worker keeps archives opened for tiles in a map, each
 * with a prepared query, but opens a separate short-lived connection for each TileJSON request.
 * Exceptions derived from std::exception that are thrown while reading become error answers.
 */
#include <vdr/storage/mbtiles_file_source.hpp>

#include <vdr/storage/archive_limits.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/mbtiles_tilejson.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/storage/threaded_file_source_impl.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/storage/worker_options.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/string.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

namespace vdr {

namespace {

constexpr std::string_view mbtilesProtocol = "mbtiles://";

using Requester = ActorHandle<FileSourceRequest>;
using Reason = Response::Error::Reason;

std::string archivePath(const std::string& url) {
    return util::percentDecode(std::string_view(url).substr(std::min(url.size(), mbtilesProtocol.size())));
}

void answer(const Requester& requester, Response response) {
    requester.invoke(&FileSourceRequest::setResponse, std::move(response));
}

void answerError(const Requester& requester, Reason reason, std::string message) {
    Response response;
    response.error = std::make_unique<Response::Error>(reason, std::move(message));
    answer(requester, std::move(response));
}

// Keep the statement declared after the database: members are destroyed in reverse order, so the
// statement is gone before its connection closes.
struct Archive {
    ostrel::sqlite::Database db;
    std::unique_ptr<ostrel::sqlite::Statement> tileQuery;
};

}  // namespace

// Lives on the "MBTilesFileSource" thread, which owns every open archive.
class MBTilesFileSourceWorker : public WorkerOptions {
public:
    using WorkerOptions::WorkerOptions;

    void requestTile(const Resource& resource, const Requester& requester) {
        try {
            answer(requester, readTile(resource));
        } catch (const std::exception& e) {
            // Covers a failed open, missing tile coordinates and data that does not decompress.
            // Without the catch the requester would get no answer.
            answerError(requester, Reason::Other, e.what());
        }
    }

    void requestTileJSON(const Resource& resource, const Requester& requester) {
        try {
            std::optional<std::string> json = readTileJSON(resource);
            // Unusable bounds are reported as an error with an empty message.
            if (!json)
                return answerError(requester, Reason::Other, "");
            Response response;
            response.data = std::make_shared<const std::string>(std::move(*json));
            answer(requester, std::move(response));
        } catch (const std::exception& e) {
            answerError(requester, Reason::Other, e.what());
        }
    }

private:
    // Opens an archive at its first tile request and keeps it for the worker's lifetime, as
    // entries are not erased. The returned reference survives later insertions because std::map
    // does not move its nodes.
    Archive& archive(const std::string& path) {
        auto it = archives.find(path);
        if (it == archives.end()) {
            // Not kept when the open fails, so a later request tries again.
            auto db = ostrel::sqlite::Database::open(path, ostrel::sqlite::ReadOnly);
            auto statement = std::make_unique<ostrel::sqlite::Statement>(
                db, "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
            it = archives.emplace(path, Archive{std::move(db), std::move(statement)}).first;
        }
        return it->second;
    }

    Response readTile(const Resource& resource) {
        if (!resource.tileParameters)
            throw std::runtime_error("Invalid tile: no tile coordinates");
        std::string path = archivePath(resource.url);
        // Tile URLs made from the TileJSON template carry "?file=..." after the archive path.
        // Without a '?', find gives npos and substr keeps the whole path.
        path = path.substr(0, path.find('?'));
        const auto& tile = *resource.tileParameters;
        // Zoom z has 2^z rows, numbered from 0. At zoom 3, tile y 2 is therefore looked up as row
        // 7 - 2 = 5.
        const int z = tile.z;
        // Archives store rows bottom-up.
        const std::int64_t row = std::int64_t(std::pow(2.0, z) - 1) - tile.y;

        Archive& source = archive(path);
        ostrel::sqlite::Query query(*source.tileQuery);
        query.bind(1, z);
        query.bind(2, tile.x);
        query.bind(3, row);

        Response response;
        // Cleared once a row with data turns up, so a missing tile or a NULL blob is answered as
        // no content, not as an error.
        response.noContent = true;
        while (query.run()) {
            auto data = query.get<std::optional<std::string>>(0);
            if (!data)
                continue;
            response.noContent = false;
            // The maximum timestamp means the tile does not expire.
            response.expires = Timestamp::max();
            response.etag = resource.url;
            // Tiles may be stored compressed or plain, and requesters get them inflated either
            // way. The size limit is passed along because a small blob can inflate enormously.
            if (util::isCompressed(*data)) {
                response.data =
                    std::make_shared<const std::string>(util::decompress(*data, 47, maximumArchiveTileBytes));
            } else {
                response.data = std::make_shared<const std::string>(std::move(*data));
            }
        }
        return response;
    }

    // Nothing when the metadata's bounds are not four numbers.
    std::optional<std::string> readTileJSON(const Resource& resource) {
        const std::string path = archivePath(resource.url);
        // This connection is local to the call, so the metadata is read anew for each request and
        // the file is closed on return.
        auto db = ostrel::sqlite::Database::open(path, ostrel::sqlite::ReadOnly);

        std::vector<MBTilesMetadataRow> rows;
        {
            // Columns are taken by position: the name first, then the value. The inner scope ends
            // the query and its statement once the rows are copied.
            ostrel::sqlite::Statement metadata(db, "SELECT * from metadata");
            ostrel::sqlite::Query query(metadata);
            while (query.run())
                rows.emplace_back(query.get<std::string>(0), query.get<std::string>(1));
        }
        // The callback runs, if at all, before makeMBTilesTileJSON returns, so capturing the local
        // db by reference is sound.
        return makeMBTilesTileJSON(resource.url, rows, [&] {
            std::pair<std::string, std::string> range;
            ostrel::sqlite::Statement statement(db, "SELECT MIN(zoom_level),MAX(zoom_level) from tiles");
            ostrel::sqlite::Query query(statement);
            while (query.run())
                range = {query.get<std::string>(0), query.get<std::string>(1)};
            return range;
        });
    }

    std::map<std::string, Archive> archives;
};

MBTilesFileSource::MBTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : ThreadedFileSource("MBTilesFileSource", options, clientOptions) {}

MBTilesFileSource::~MBTilesFileSource() = default;

std::unique_ptr<RequestHandle> MBTilesFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    const auto worker = this->worker();
    // Tiles skip the path checks below, so a bad path shows up as the worker's failure to open the
    // archive.
    if (resource.kind == Resource::Kind::Tile) {
        worker.invoke(&MBTilesFileSourceWorker::requestTile, resource, request->actor());
        return request;
    }
    const std::size_t scheme = resource.url.find("://");
    if (scheme == std::string::npos || resource.url.compare(scheme + 3, 1, "/") != 0) {
        answerError(request->actor(), Reason::Other, "MBTilesFileSource only supports absolute path urls");
        return request;
    }
    const std::string path = archivePath(resource.url);
    struct stat info;
    // Just a missing path is answered here. Other stat failures are left to the worker, whose open
    // reports them. The answer goes through the request's mailbox, as the worker's answers do.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        answerError(request->actor(), Reason::NotFound, "path not found: " + path);
        return request;
    }
    worker.invoke(&MBTilesFileSourceWorker::requestTileJSON, resource, request->actor());
    return request;
}

bool MBTilesFileSource::canRequest(const Resource& resource) const {
    return resource.url.starts_with(mbtilesProtocol);
}

template class ThreadedFileSource<MBTilesFileSourceWorker>;

}  // namespace vdr
