/*
 * Moves work on the cache database to a worker that owns both the database and the region
 * downloads on one thread, so neither needs a lock here. Most public methods only pack their
 * arguments into a message. Plain operations go through run, which keeps the downloads, and those
 * that swap the file go through replaceFile, which drops them. Every worker entry point gets rid
 * of downloads of an older file before it relies on the map.
 */
#include <vdr/storage/database_file_source.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/offline_database.hpp>
#include <vdr/storage/region_download.hpp>
#include <vdr/storage/source_thread.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/settings.hpp>

#include <map>
#include <mutex>
#include <stdexcept>

namespace vdr {

using Requester = ActorHandle<FileSourceRequest>;

// Lives on the "DatabaseFileSource" thread and owns the database there.
class DatabaseSourceWorker {
public:
    // The database takes its tile server options from the network member, which is initialized
    // first; the parameter has been moved from by then. Without a network source the defaults
    // apply, and stored resources can still be served.
    DatabaseSourceWorker(std::shared_ptr<FileSource> network_, std::string cachePath, std::uint64_t maximumCacheSize)
        : network(std::move(network_)),
          db(cachePath, network ? network->getResourceOptions().tileServerOptions() : TileServerOptions()) {
        // The configured maximum applies from the start, not only after a later call.
        if (maximumCacheSize != db.getMaximumAmbientCacheSize())
            db.setMaximumAmbientCacheSize(maximumCacheSize);
    }

    // Answers every request, with the stored response or a NotFound error. A transient resource is
    // not looked up and gets the same answer as a miss.
    void request(const Resource& resource, const Requester& requester) {
        endDownloadsOfAnOldFile();
        Response response;
        std::optional<Response> stored;
        if (!resource.transient)
            stored = db.get(resource);
        if (!stored) {
            response.noContent = true;
            response.error =
                std::make_unique<Response::Error>(Response::Error::Reason::NotFound, "Not found in offline database");
        } else {
            response = std::move(*stored);
            // Only the error is added: whatever else the stored response carries still reaches the
            // requester.
            if (!response.isUsable()) {
                response.error =
                    std::make_unique<Response::Error>(Response::Error::Reason::NotFound, "Cached resource is unusable");
            }
        }
        requester.invoke(&FileSourceRequest::setResponse, std::move(response));
    }

    void forward(const Resource& resource, const Response& response, std::function<void()> completed) {
        endDownloadsOfAnOldFile();
        linkFound();
        db.put(resource, response);
        // Called once put has returned, whatever its outcome. DatabaseFileSource::forward has
        // already wrapped it, so this call passes it back to the forwarding thread.
        if (completed)
            completed();
    }

    // Runs any database operation on this thread; the operations catch their own failures.
    void run(std::function<void(OfflineDatabase&)> operation) {
        // This comes first so that linkFound does not link what downloads found in an old file to
        // regions of the new one.
        endDownloadsOfAnOldFile();
        linkFound();
        operation(db);
    }

    // For operations that put another file in place: the downloads belong to the
    // regions of the old one, and a new region may get the id of an old one.
    void replaceFile(std::function<void(OfflineDatabase&)> operation) {
        // Cleared first, so no download outlives the file it stores into. If the operation changes
        // the file generation, the next message finds the map empty and just records the new
        // number.
        downloads.clear();
        operation(db);
    }

    // A failed lookup goes unreported here and in setRegionDownloadState, which have no callback;
    // getRegionStatus passes the error on.
    void setRegionObserver(std::int64_t regionID, std::unique_ptr<RegionDownloadObserver> observer) {
        auto download = downloadFor(regionID);
        if (download)
            (*download)->setObserver(std::move(observer));
    }

    void setRegionDownloadState(std::int64_t regionID, OfflineRegionDownloadState state) {
        auto download = downloadFor(regionID);
        if (download)
            (*download)->setState(state);
    }

    void getRegionStatus(std::int64_t regionID, const std::function<void(Expected<OfflineRegionStatus>)>& callback) {
        auto download = downloadFor(regionID);
        if (!download) {
            callback(download.error());
            return;
        }
        callback((*download)->status());
    }

    void deleteRegion(const OfflineRegion& region, const std::function<void(std::exception_ptr)>& callback) {
        endDownloadsOfAnOldFile();
        // Stopped before its rows go, so that nothing is stored for a deleted region.
        downloads.erase(region.id);
        // The deleted region's download has left the map, so only the other regions link what they
        // found, before the deletion can take rows they count on.
        linkFound();
        callback(db.deleteRegion(region));
    }

private:
    // Before an operation that may evict or delete ambient rows: what downloads
    // found there and counted as theirs must be linked to their regions first.
    void linkFound() {
        for (auto& [id, download] : downloads)
            download->linkFound();
    }

    // The regions of a file put away are gone; a new region may get the id of one.
    void endDownloadsOfAnOldFile() {
        // With generation 0 and the database at 0 nothing happens; once the database reports 1,
        // all downloads go and 1 is recorded, so the next call passes again.
        if (db.fileGeneration() == generation)
            return;
        downloads.clear();
        generation = db.fileGeneration();
    }

    // Finds a region's download or makes it on first use, so two calls for region 7 reach the same
    // object. The map keeps ownership: the returned pointer must not be kept past the current
    // message, since a later one may clear the map. No network source, an unreadable definition
    // and a factory that yields nothing each come back as an error, never as a null pointer.
    Expected<RegionDownload*> downloadFor(std::int64_t regionID) {
        endDownloadsOfAnOldFile();
        if (!network)
            return std::make_exception_ptr(std::runtime_error("Network file source unavailable."));
        if (auto it = downloads.find(regionID); it != downloads.end())
            return it->second.get();
        auto definition = db.readRegionDefinition(regionID);
        if (!definition)
            return definition.error();
        auto download = makeRegionDownload(regionID, std::move(*definition), db, *network);
        if (!download)
            return std::make_exception_ptr(std::runtime_error("Offline region downloads are unavailable."));
        auto* result = download.get();
        downloads.emplace(regionID, std::move(download));
        return result;
    }

    std::shared_ptr<FileSource> network;
    OfflineDatabase db;
    // Destroyed before the database they store into.
    std::map<std::int64_t, std::unique_ptr<RegionDownload>> downloads;
    // The database's file generation the downloads belong to.
    std::uint64_t generation = 0;
};

// Holds what the calling threads touch. The order of members matters: the worker is built with the
// network source found just before it, and takes its path and size from the constructor's argument
// because the options member is not yet set.
class DatabaseFileSource::Impl {
public:
    // When the registry itself is building this source, this call re-enters it on the same thread.
    Impl(const StorageOptions& options_, const ClientOptions& clientOptions_)
        : network(FileSourceRegistry::get().getFileSource(FileSourceType::Network, options_, clientOptions_)),
          thread(kThreadPriorityDatabase, "DatabaseFileSource", network, options_.cachePath(),
                 options_.maximumCacheSize()),
          options(options_.clone()),
          clientOptions(clientOptions_.clone()) {}

    // The operation runs after the posting method has returned, so it must capture its arguments
    // by value.
    void post(std::function<void(OfflineDatabase&)> operation) {
        thread.actor().invoke(&DatabaseSourceWorker::run, std::move(operation));
    }
    void postReplacingFile(std::function<void(OfflineDatabase&)> operation) {
        thread.actor().invoke(&DatabaseSourceWorker::replaceFile, std::move(operation));
    }

    std::shared_ptr<FileSource> network;
    SourceThread<DatabaseSourceWorker> thread;
    // Each mutex guards the options object declared after it. The getters return clones, so
    // nothing guarded is used outside the lock.
    std::mutex optionsMutex;
    StorageOptions options;
    std::mutex clientOptionsMutex;
    ClientOptions clientOptions;
};

DatabaseFileSource::DatabaseFileSource(const StorageOptions& options, const ClientOptions& clientOptions)
    : impl(std::make_unique<Impl>(options, clientOptions)) {}

DatabaseFileSource::~DatabaseFileSource() = default;

// The worker answers through the actor of the returned handle, so the caller has to hold the
// handle until the answer arrives.
std::unique_ptr<RequestHandle> DatabaseFileSource::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    impl->thread.actor().invoke(&DatabaseSourceWorker::request, resource, request->actor());
    return request;
}

void DatabaseFileSource::forward(const Resource& resource, const Response& response, std::function<void()> completed) {
    // Keeps transient resources out of the database, in line with the worker's request, which does
    // not look them up.
    if (resource.transient)
        return;
    std::function<void()> wrapped;
    if (completed) {
        // Called back on the forwarding thread.
        wrapped = Scheduler::current()->makeScheduledCallback(std::move(completed));
    }
    impl->thread.actor().invoke(&DatabaseSourceWorker::forward, resource, response, std::move(wrapped));
}

// Takes only resources that may come from the cache. Asset and file URLs are turned away whatever
// their loading method, as they name local files.
bool DatabaseFileSource::canRequest(const Resource& resource) const {
    return resource.hasLoadingMethod(Resource::LoadingMethod::CacheOnly) && !resource.url.starts_with("asset://") &&
           !resource.url.starts_with("file://");
}

void DatabaseFileSource::pause() {
    impl->thread.pause();
}
void DatabaseFileSource::resume() {
    impl->thread.resume();
}

void DatabaseFileSource::setProperty(const std::string& key, const FeatureValue& value) {
    if (key == "read-only-mode" && value.is<bool>()) {
        const bool readOnly = value.get<bool>();
        impl->post([readOnly](OfflineDatabase& db) { db.setReadOnly(readOnly); });
        return;
    }
    Logger::record(LogSeverity::Error, LogEvent::General, "Resource provider does not support property " + key);
}

// Changes only the copy that getResourceOptions returns: the open database keeps its path and size
// limit, which setDatabasePath and setMaximumAmbientCacheSize change.
void DatabaseFileSource::setResourceOptions(StorageOptions options) {
    std::lock_guard lock(impl->optionsMutex);
    impl->options = std::move(options);
}

StorageOptions DatabaseFileSource::getResourceOptions() {
    std::lock_guard lock(impl->optionsMutex);
    return impl->options.clone();
}

void DatabaseFileSource::setClientOptions(ClientOptions options) {
    std::lock_guard lock(impl->clientOptionsMutex);
    impl->clientOptions = std::move(options);
}

ClientOptions DatabaseFileSource::getClientOptions() {
    std::lock_guard lock(impl->clientOptionsMutex);
    return impl->clientOptions.clone();
}

void DatabaseFileSource::setDatabasePath(const std::string& path, std::function<void()> completed) {
    impl->postReplacingFile([path, completed = std::move(completed)](OfflineDatabase& db) {
        db.changePath(path);
        if (completed)
            completed();
    });
}

void DatabaseFileSource::resetDatabase(ErrorCallback callback) {
    impl->postReplacingFile([callback = std::move(callback)](OfflineDatabase& db) { callback(db.reset()); });
}

void DatabaseFileSource::packDatabase(ErrorCallback callback) {
    impl->post([callback = std::move(callback)](OfflineDatabase& db) { callback(db.pack()); });
}

void DatabaseFileSource::setAutoPack(bool autopack) {
    impl->post([autopack](OfflineDatabase& db) { db.setAutoPack(autopack); });
}

void DatabaseFileSource::put(const Resource& resource, const Response& response) {
    impl->post([resource, response](OfflineDatabase& db) { db.put(resource, response); });
}

void DatabaseFileSource::invalidateAmbientCache(ErrorCallback callback) {
    impl->post([callback = std::move(callback)](OfflineDatabase& db) { callback(db.invalidateAmbientCache()); });
}

void DatabaseFileSource::clearAmbientCache(ErrorCallback callback) {
    impl->post([callback = std::move(callback)](OfflineDatabase& db) { callback(db.clearAmbientCache()); });
}

// Makes the same database call as the worker's constructor does for the configured size, but here
// the outcome reaches the callback.
void DatabaseFileSource::setMaximumAmbientCacheSize(std::uint64_t size, ErrorCallback callback) {
    impl->post(
        [size, callback = std::move(callback)](OfflineDatabase& db) { callback(db.setMaximumAmbientCacheSize(size)); });
}

void DatabaseFileSource::listRegions(ResultCallback<std::vector<OfflineRegion>> callback) {
    impl->post([callback = std::move(callback)](OfflineDatabase& db) { callback(db.listRegions()); });
}

void DatabaseFileSource::getRegion(std::int64_t regionID, ResultCallback<std::optional<OfflineRegion>> callback) {
    impl->post([regionID, callback = std::move(callback)](OfflineDatabase& db) { callback(db.readRegion(regionID)); });
}

void DatabaseFileSource::createRegion(const OfflineRegionDefinition& definition, const OfflineRegionMetadata& metadata,
                                      ResultCallback<OfflineRegion> callback) {
    impl->post([definition, metadata, callback = std::move(callback)](OfflineDatabase& db) {
        callback(db.createRegion(definition, metadata));
    });
}

void DatabaseFileSource::updateMetadata(std::int64_t regionID, const OfflineRegionMetadata& metadata,
                                        ResultCallback<OfflineRegionMetadata> callback) {
    impl->post([regionID, metadata, callback = std::move(callback)](OfflineDatabase& db) {
        callback(db.updateRegionMetadata(regionID, metadata));
    });
}

// Goes through run and not the replacing route, so downloads already set up are kept.
void DatabaseFileSource::mergeDatabase(const std::string& sidePath,
                                       ResultCallback<std::vector<OfflineRegion>> callback) {
    impl->post(
        [sidePath, callback = std::move(callback)](OfflineDatabase& db) { callback(db.mergeSideDatabase(sidePath)); });
}

// Only the id travels to the worker, which finds the download by it; the observer is moved into
// the message and no longer belongs to the caller.
void DatabaseFileSource::setRegionObserver(const OfflineRegion& region,
                                           std::unique_ptr<RegionDownloadObserver> observer) {
    impl->thread.actor().invoke(&DatabaseSourceWorker::setRegionObserver, region.id, std::move(observer));
}

void DatabaseFileSource::setRegionDownloadState(const OfflineRegion& region, OfflineRegionDownloadState state) {
    impl->thread.actor().invoke(&DatabaseSourceWorker::setRegionDownloadState, region.id, state);
}

void DatabaseFileSource::getRegionStatus(const OfflineRegion& region, ResultCallback<OfflineRegionStatus> callback) {
    impl->thread.actor().invoke(&DatabaseSourceWorker::getRegionStatus, region.id, std::move(callback));
}

// Has a worker method of its own because the region's download must stop before the deletion, and
// an operation given to post sees only the database.
void DatabaseFileSource::deleteRegion(OfflineRegion region, ErrorCallback callback) {
    impl->thread.actor().invoke(&DatabaseSourceWorker::deleteRegion, std::move(region), std::move(callback));
}

void DatabaseFileSource::invalidateRegion(const OfflineRegion& region, ErrorCallback callback) {
    impl->post(
        [id = region.id, callback = std::move(callback)](OfflineDatabase& db) { callback(db.invalidateRegion(id)); });
}

void DatabaseFileSource::setAliasTileLimit(std::uint64_t limit) {
    impl->post([limit](OfflineDatabase& db) { db.setAliasTileLimit(limit); });
}

}  // namespace vdr
