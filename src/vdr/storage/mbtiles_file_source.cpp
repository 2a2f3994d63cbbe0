#include <vdr/storage/mbtiles_file_source.hpp>

#include <vdr/storage/archive_limits.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/sqlite.hpp>
#include <vdr/storage/threaded_file_source_impl.hpp>
#include <vdr/storage/url.hpp>
#include <vdr/storage/worker_options.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/json_release.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/string.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

namespace vdr {

namespace {

constexpr std::string_view mbtilesProtocol = "mbtiles://";
constexpr std::size_t maximumMetadataDepth = 128;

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

// An empty text reads as 0; anything else must be a decimal number.
int zoomValue(const std::string& text) {
    return text.empty() ? 0 : std::stoi(text);
}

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
            answerError(requester, Reason::Other, e.what());
        }
    }

    void requestTileJSON(const Resource& resource, const Requester& requester) {
        try {
            std::optional<std::string> json = readTileJSON(resource);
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
        path = path.substr(0, path.find('?'));
        const auto& tile = *resource.tileParameters;
        const int z = tile.z;
        // Archives store rows bottom-up.
        const std::int64_t row = std::int64_t(std::pow(2.0, z) - 1) - tile.y;

        Archive& source = archive(path);
        ostrel::sqlite::Query query(*source.tileQuery);
        query.bind(1, z);
        query.bind(2, tile.x);
        query.bind(3, row);

        Response response;
        response.noContent = true;
        while (query.run()) {
            auto data = query.get<std::optional<std::string>>(0);
            if (!data)
                continue;
            response.noContent = false;
            response.expires = Timestamp::max();
            response.etag = resource.url;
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
        auto db = ostrel::sqlite::Database::open(path, ostrel::sqlite::ReadOnly);

        JsonDocument doc;
        const ScopedJsonRelease release(doc);
        std::map<std::string, std::string> values;
        {
            ostrel::sqlite::Statement metadata(db, "SELECT * from metadata");
            ostrel::sqlite::Query query(metadata);
            while (query.run()) {
                const auto name = query.get<std::string>(0);
                const auto value = query.get<std::string>(1);
                if (name == "json") {
                    JsonDocument parsed;
                    const ScopedJsonRelease releaseParsed(parsed);
                    parsed.Parse<rapidjson::kParseIterativeFlag>(value.c_str(), value.size());
                    // Nesting deeper than any TileJSON is dropped: writing it back would recurse that deep.
                    if (!parsed.HasParseError() && !jsonNestsDeeperThan(parsed, maximumMetadataDepth))
                        doc.Swap(parsed);
                } else {
                    values[name] = value;
                }
            }
        }
        if (!doc.IsObject()) {
            releaseJsonValue(doc);
            doc.SetObject();
        }
        auto& allocator = doc.GetAllocator();

        values["tilejson"] = "2.0.0";
        values["scheme"] = "xyz";
        const auto formatIt = values.find("format");
        const std::string format = formatIt != values.end() ? formatIt->second : "png";
        if (format != "pbf" && !values.count("scale"))
            values["scale"] = "1";

        JsonValue tiles(rapidjson::kArrayType);
        const std::string tileTemplate = resource.url + "?file={x}/{y}/{z}." + format;
        tiles.PushBack(JsonValue(tileTemplate.c_str(), rapidjson::SizeType(tileTemplate.size()), allocator), allocator);
        doc.AddMember("tiles", tiles, allocator);

        if (!values.count("minzoom") || !values.count("maxzoom")) {
            ostrel::sqlite::Statement range(db, "SELECT MIN(zoom_level),MAX(zoom_level) from tiles");
            ostrel::sqlite::Query query(range);
            while (query.run()) {
                values["minzoom"] = query.get<std::string>(0);
                values["maxzoom"] = query.get<std::string>(1);
            }
        }
        const int minZoom = zoomValue(values["minzoom"]);
        const int maxZoom = zoomValue(values["maxzoom"]);

        auto key = [&](const std::string& name) {
            return JsonValue(name.c_str(), rapidjson::SizeType(name.size()), allocator);
        };
        for (const auto& [name, text] : values) {
            if (name == "minzoom" || name == "maxzoom") {
                doc.AddMember(key(name), JsonValue(zoomValue(text)), allocator);
            } else if (name == "bounds") {
                std::vector<double> numbers;
                std::size_t start = 0;
                for (;;) {
                    const std::size_t comma = text.find(',', start);
                    numbers.push_back(util::strtodClassic(text.substr(start, comma - start).c_str()));
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
                if (numbers.size() != 4)
                    return std::nullopt;
                const double w = numbers[0], s = numbers[1], e = numbers[2], n = numbers[3];
                if (format != "pbf") {
                    JsonValue bounds(rapidjson::kArrayType);
                    for (double v : numbers)
                        bounds.PushBack(v, allocator);
                    doc.AddMember("bounds", bounds, allocator);
                }
                JsonValue center(rapidjson::kArrayType);
                center.PushBack((w + e) / 2, allocator);
                center.PushBack((s + n) / 2, allocator);
                center.PushBack((minZoom + maxZoom) / 2, allocator);
                doc.AddMember("center", center, allocator);
            } else if (name == "scale") {
                doc.AddMember(key(name), JsonValue(util::stodClassic(text)), allocator);
            } else {
                doc.AddMember(key(name), JsonValue(text.c_str(), rapidjson::SizeType(text.size()), allocator),
                              allocator);
            }
        }

        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }

    std::map<std::string, Archive> archives;
};

MBTilesFileSource::MBTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : ThreadedFileSource("MBTilesFileSource", options, clientOptions) {}

MBTilesFileSource::~MBTilesFileSource() = default;

std::unique_ptr<RequestHandle> MBTilesFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    const auto worker = this->worker();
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
