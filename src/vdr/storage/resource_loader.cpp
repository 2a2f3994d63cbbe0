/*
 * Splits each request between the caller's thread and one worker thread. The caller's side wraps
 * the callback in a FileSourceRequest and posts it to the worker, which picks a source and keeps
 * the handle it gets back under the request's address. Answers return through the request's own
 * actor handle, and cancelling posts a message that drops the stored handle. A request that goes
 * through the cache may be answered twice, first with the cached copy and later by the network.
 * Both sides hold the same sources through shared pointers, and that set does not change after
 * construction.
 */
#include <vdr/storage/resource_loader.hpp>

#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/source_thread.hpp>
#include <vdr/util/settings.hpp>

#include <array>
#include <map>
#include <mutex>

namespace vdr {

namespace {

// A slot may be null, so users of these pointers test them before calling.
struct Sources {
    std::shared_ptr<FileSource> asset;
    std::shared_ptr<FileSource> database;
    std::shared_ptr<FileSource> localFile;
    std::shared_ptr<FileSource> network;
    std::shared_ptr<FileSource> mbtiles;
    std::shared_ptr<FileSource> pmtiles;

    // The pointers are borrowed and may be null; they last only as long as this struct, or another
    // owner, keeps the sources.
    std::array<FileSource*, 6> all() const {
        return {asset.get(), database.get(), localFile.get(), network.get(), mbtiles.get(), pmtiles.get()};
    }
};

using Requester = ActorHandle<FileSourceRequest>;

// Answers go through the actor handle rather than a direct call, because the request object
// belongs to the caller's side and not to the worker's thread.
void deliver(const Requester& requester, const Response& response) {
    requester.invoke(&FileSourceRequest::setResponse, response);
}

}  // namespace

// Lives on "ResourceLoaderThread"; every callback of the source requests it
// makes runs there too, so `tasks` needs no lock.
class ResourceLoaderWorker {
public:
    // The worker holds its own shared pointers, so the sources live at least as long as it does.
    explicit ResourceLoaderWorker(Sources sources_) : sources(std::move(sources_)) {}

    void request(const FileSourceRequest* id, const Resource& resource, const Requester& requester) {
        // The size is compared again at the end: a stored handle raises it by one, and an
        // unchanged size means that no source took the request.
        const auto before = tasks.size();
        const auto forward = [requester](const Response& response) { deliver(requester, response); };

        // Local schemes first; they never touch the cache.
        for (auto* source :
             {sources.asset.get(), sources.mbtiles.get(), sources.pmtiles.get(), sources.localFile.get()}) {
            if (source && source->canRequest(resource)) {
                tasks[id] = source->request(resource, forward);
                return;
            }
        }

        if (sources.database && sources.database->canRequest(resource)) {
            if (resource.loadingMethod == Resource::LoadingMethod::CacheOnly) {
                tasks[id] = sources.database->request(resource, forward);
            } else {
                // Any loading method other than CacheOnly comes here once the database accepts the
                // resource. The cache's answer then decides what the network is asked.
                tasks[id] = sources.database->request(resource, [this, id, resource, requester](Response cached) {
                    onCachedResponse(id, resource, requester, std::move(cached));
                });
            }
        } else if (auto handle = requestFromNetwork(resource, resource, requester, nullptr)) {
            tasks[id] = std::move(handle);
        }

        // Without this answer the requester would wait forever, since nothing is pending for it.
        if (tasks.size() == before) {
            Response response = errorResponse(Response::Error::Reason::Other, "Unsupported resource request.");
            response.noContent = true;
            deliver(requester, response);
        }
    }

    // Destroying the handle is what cancels the work, including a cache request held by a network
    // one. An unknown id does nothing. A finished request also keeps its entry until this runs.
    void cancel(const FileSourceRequest* id) { tasks.erase(id); }

private:
    bool networkAccepts(const Resource& resource) const {
        return sources.network && sources.network->canRequest(resource);
    }

    // Handles the cache's answer in three ways. A usable copy is delivered at once and refreshed
    // at low priority. A stale copy is held back and sent along as prior data. An empty answer
    // leaves the network request as it was. For example, a copy that must be revalidated and
    // expired a minute ago is held back while there is a network to ask, but delivered as it is
    // when there is none.
    void onCachedResponse(const FileSourceRequest* id, const Resource& resource, const Requester& requester,
                          Response cached) {
        Resource revalidation = resource;
        bool delivered = false;
        if (!cached.noContent) {
            if (cached.isUsable()) {
                deliver(requester, cached);
                delivered = true;
                revalidation.priority = Resource::Priority::Low;
            } else {
                // Not delivered: a not-modified answer is completed with it.
                revalidation.priorData = cached.data;
            }
            revalidation.priorModified = cached.modified;
            revalidation.priorExpires = cached.expires;
            revalidation.priorEtag = cached.etag;
        }
        // Without a network to ask, the cache's answer is all there is.
        if (!delivered && !networkAccepts(resource))
            deliver(requester, cached);

        // This code runs inside a callback of the cache request, whose handle sits in the map.
        // Moving it out first keeps the assignment below from destroying it; it then lives on
        // inside the network callback, or returns to the map if the network declines.
        std::unique_ptr<RequestHandle> parent;
        if (auto it = tasks.find(id); it != tasks.end())
            parent = std::move(it->second);
        tasks[id] = requestFromNetwork(resource, revalidation, requester, std::move(parent));
    }

    // Keeps `parent` (the cache request) alive as long as the network request.
    std::unique_ptr<RequestHandle> requestFromNetwork(const Resource& requested, const Resource& resource,
                                                      const Requester& requester,
                                                      std::unique_ptr<RequestHandle> parent) {
        // Handing back the parent leaves the cache request stored. For a request that came
        // straight here the parent is null, which leads to the unsupported error.
        if (!networkAccepts(requested))
            return parent;
        // A lambda that captured the unique_ptr itself could not be copied; the shared_ptr around
        // it keeps the callback copyable.
        auto held = std::make_shared<std::unique_ptr<RequestHandle>>(std::move(parent));
        return sources.network->request(resource, [this, resource, requester, held](Response response) {
            onNetworkResponse(resource, requester, std::move(response));
        });
    }

    // The cache receives errors and not-modified answers too, as nothing here filters them by
    // outcome.
    void onNetworkResponse(const Resource& resource, const Requester& requester, Response response) {
        // Ranged answers are parts of one URL: stored under it, each would
        // overwrite the last.
        if (sources.database && !resource.dataRange)
            sources.database->forward(resource, response, {});
        deliver(requester, response);
    }

    Sources sources;
    // The key serves only as an identity and is never dereferenced. Declared after the sources,
    // the map is destroyed before them, so handles go while their sources still exist.
    std::map<const FileSourceRequest*, std::unique_ptr<RequestHandle>> tasks;
};

class ResourceLoader::Impl {
public:
    Impl(const StorageOptions& options_, const ClientOptions& clientOptions_)
        : options(options_.clone()), clientOptions(clientOptions_.clone()) {
        auto& registry = FileSourceRegistry::get();
        sources.asset = registry.getFileSource(FileSourceType::Asset, options, clientOptions);
        sources.database = registry.getFileSource(FileSourceType::Database, options, clientOptions);
        sources.localFile = registry.getFileSource(FileSourceType::FileSystem, options, clientOptions);
        sources.network = registry.getFileSource(FileSourceType::Network, options, clientOptions);
        sources.mbtiles = registry.getFileSource(FileSourceType::Mbtiles, options, clientOptions);
        sources.pmtiles = registry.getFileSource(FileSourceType::Pmtiles, options, clientOptions);
        // Started last, because the worker is given a copy of the sources, which must be filled in
        // by then.
        thread = std::make_unique<SourceThread<ResourceLoaderWorker>>(kThreadPriorityWorker, "ResourceLoaderThread",
                                                                      sources);
    }

    ~Impl() {
        // The worker goes first, on its thread, cancelling what it still holds;
        // then the sources nobody else holds.
        thread.reset();
    }

    Sources sources;
    std::unique_ptr<SourceThread<ResourceLoaderWorker>> thread;
    // Each set of options has its own mutex, so reading one never waits for a change to the other.
    std::mutex optionsMutex;
    StorageOptions options;
    std::mutex clientOptionsMutex;
    ClientOptions clientOptions;
};

ResourceLoader::ResourceLoader(const StorageOptions& options, const ClientOptions& clientOptions)
    : impl(std::make_unique<Impl>(options, clientOptions)) {}

ResourceLoader::~ResourceLoader() = default;

// The returned object is both the caller's handle and the receiver of the answers, so the caller
// must keep it for as long as it wants them.
std::unique_ptr<RequestHandle> ResourceLoader::request(const Resource& resource, Callback callback) {
    auto request = std::make_unique<FileSourceRequest>(std::move(callback));
    const FileSourceRequest* id = request.get();
    // Captures the worker's actor handle and the bare address, not the loader, and leaves the map
    // to be changed on the worker's thread.
    request->setCancelCallback(
        [worker = impl->thread->actor(), id] { worker.invoke(&ResourceLoaderWorker::cancel, id); });
    impl->thread->actor().invoke(&ResourceLoaderWorker::request, id, resource, request->actor());
    return request;
}

bool ResourceLoader::supportsCacheOnlyRequests() const {
    return impl->sources.database != nullptr;
}

bool ResourceLoader::holds(const FileSource& source) const {
    for (auto* held : impl->sources.all()) {
        if (held == &source)
            return true;
    }
    return false;
}

bool ResourceLoader::canRequest(const Resource& resource) const {
    for (auto* source : impl->sources.all()) {
        if (source && source->canRequest(resource))
            return true;
    }
    return false;
}

// Parks only the loader's own thread; the sources are not paused from here. Call it from another
// thread, since it waits until the worker has parked.
void ResourceLoader::pause() {
    impl->thread->pause();
}

void ResourceLoader::resume() {
    impl->thread->resume();
}

void ResourceLoader::setResourceOptions(StorageOptions options) {
    // Held through the loop as well, so that two concurrent calls cannot leave some sources with
    // one set of options and some with the other.
    std::lock_guard lock(impl->optionsMutex);
    impl->options = options.clone();
    for (auto* source : impl->sources.all()) {
        if (source)
            source->setResourceOptions(options.clone());
    }
}

StorageOptions ResourceLoader::getResourceOptions() {
    std::lock_guard lock(impl->optionsMutex);
    return impl->options.clone();
}

void ResourceLoader::setClientOptions(ClientOptions options) {
    std::lock_guard lock(impl->clientOptionsMutex);
    impl->clientOptions = options.clone();
    for (auto* source : impl->sources.all()) {
        if (source)
            source->setClientOptions(options.clone());
    }
}

ClientOptions ResourceLoader::getClientOptions() {
    std::lock_guard lock(impl->clientOptionsMutex);
    return impl->clientOptions.clone();
}

}  // namespace vdr
