/*
 * Fetches one tile's bytes through a file source and passes them, or an error, to the hooks. A
 * source that supports cache-only requests is asked for the cached copy first; its answer fills in
 * the revalidation fields of resource_, and a network request follows if the tile is required by
 * then. The network request stays open for later answers, and setNeed and setRefreshParams close
 * or restart it. Callbacks run their work inside guarded, which stop turns off for good.
 */
#include <vdr/tile/tile_fetcher.hpp>

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/style/sources/tileset.hpp>
#include <vdr/tile/tile_create_params.hpp>

#include <stdexcept>
#include <thread>

namespace vdr {

namespace {

std::exception_ptr cannotLoad() {
    return std::make_exception_ptr(std::runtime_error("Can't load tile."));
}

// Only the first URL template is used, and at() throws when there is none.
Resource tileResource(const Tileset& tileset, const TileCreateParams& parameters, const OverscaledTileID& id) {
    return Resource::tile(
        tileset.tiles.at(0), parameters.pixelRatio, std::int32_t(id.canonical.x), std::int32_t(id.canonical.y),
        std::int8_t(id.canonical.z),
        tileset.scheme == Tileset::Scheme::TMS ? Resource::TileScheme::TMS : Resource::TileScheme::XYZ,
        Resource::LoadingMethod::CacheOnly);
}

}  // namespace

// The hooks can run before this constructor returns, either because there is no file source or
// because the source answers inside request().
TileFetcher::TileFetcher(Tile& tile, const OverscaledTileID& id, const TileCreateParams& parameters,
                         const Tileset& tileset, Hooks hooks)
    : tile_(tile),
      resource_(tileResource(tileset, parameters, id)),
      fileSource_(parameters.fileSource),
      callbackGuard_(std::make_shared<CallbackGuard>()),
      hooks_(std::move(hooks)) {
    if (!fileSource_) {
        hooks_.error(cannotLoad());
        return;
    }
    if (fileSource_->supportsCacheOnlyRequests()) {
        loadFromCache();
    } else if (need_ == TileNeed::Required) {
        loadFromNetwork();
    }
}

// Callbacks are shut out before the members go away, and the request is dropped after stop has
// released the lock.
TileFetcher::~TileFetcher() {
    stop();
    request_.reset();
}

// Bodies run under the shared lock, so taking the exclusive one waits for a running body to end;
// once this returns, no body starts.
void TileFetcher::stop() {
    std::unique_lock lock(callbackGuard_->mutex);
    callbackGuard_->gone = true;
}

void TileFetcher::guarded(const std::shared_ptr<CallbackGuard>& guard, const std::function<void()>& body) {
    // The destructor holds the lock only to set the flag: spin on the flag
    // instead of blocking behind it.
    std::shared_lock lock(guard->mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (guard->gone.load()) {
            return;
        }
        std::this_thread::yield();
    }
    // Checked again because stop may have set the flag and released the lock just before try_lock
    // succeeded.
    if (guard->gone.load()) {
        return;
    }
    body();
}

void TileFetcher::loadFromCache() {
    tile_.reportTileAction(TileAction::RequestedFromCache);
    resource_.loadingMethod = Resource::LoadingMethod::CacheOnly;
    // If the source answers inside request(), answers_ goes from 0 to 1 before the handle is
    // returned. Storing that handle would then overwrite the network request the callback may have
    // opened.
    const std::uint64_t before = answers_;
    auto handle = fileSource_->request(resource_, [this, guard = callbackGuard_](Response response) {
        guarded(guard, [&] {
            ++answers_;
            request_.reset();
            tile_.markCacheTried();
            if (response.error && response.error->reason == Response::Error::Reason::NotFound) {
                // Nothing cached: keep what the cache knew for revalidation.
                resource_.priorModified = response.modified;
                resource_.priorExpires = response.expires;
                resource_.priorEtag = response.etag;
                resource_.priorData = response.data;
            } else {
                acceptData(response, false);
            }
            // Read when the answer arrives, so a need raised while the cache was being read is
            // honoured here.
            if (need_ == TileNeed::Required) {
                loadFromNetwork();
            }
        });
    });
    // A source that answered at once has already moved on.
    if (answers_ == before) {
        request_ = std::move(handle);
    }
}

void TileFetcher::loadFromNetwork() {
    if (!fileSource_) {
        hooks_.error(cannotLoad());
        return;
    }
    tile_.reportTileAction(TileAction::RequestedFromNetwork);
    resource_.minimumRefreshInterval = refreshParams_.minimumRefreshInterval;
    resource_.transient = refreshParams_.transient;
    resource_.loadingMethod = Resource::LoadingMethod::NetworkOnly;
    request_.reset();
    // The network request stays open after its answer: the network source
    // retries failures and refreshes expired data through it, and each later
    // answer reaches the tile.
    request_ = fileSource_->request(resource_, [this, guard = callbackGuard_](Response response) {
        guarded(guard, [&] {
            ++answers_;
            acceptData(response, true);
        });
    });
}

void TileFetcher::acceptData(const Response& response, bool fromNetwork) {
    if (response.error && response.error->reason != Response::Error::Reason::NotFound) {
        hooks_.error(std::make_exception_ptr(std::runtime_error(response.error->message)));
        tile_.reportTileAction(TileAction::Error);
        return;
    }
    tile_.reportTileAction(fromNetwork ? TileAction::LoadFromNetwork : TileAction::LoadFromCache);
    // The tile's present data is still good, so only the dates change and the data hook is not
    // called.
    if (response.notModified) {
        resource_.priorExpires = response.expires;
        tile_.modified = response.modified;
        tile_.expires = response.expires;
        return;
    }
    resource_.priorModified = response.modified;
    resource_.priorExpires = response.expires;
    resource_.priorEtag = response.etag;
    // The cache's copy is superseded: sent along with the new tag, a
    // not-modified answer would bring the old tile back.
    resource_.priorData.reset();
    tile_.modified = response.modified;
    tile_.expires = response.expires;
    // A null pointer tells the tile that it is empty. A not-found answer from the network also
    // gets this far, as it is not treated as an error above.
    hooks_.data(response.noContent ? nullptr : response.data);
}

// While a cache request is open, raising the need only records it, and the cache callback goes on
// to the network. Lowering it closes an open network request but lets a cache request finish.
void TileFetcher::setNeed(TileNeed need) {
    if (need == need_) {
        return;
    }
    need_ = need;
    if (need_ == TileNeed::Required) {
        if (!request_) {
            loadFromNetwork();
        }
    } else if (resource_.loadingMethod == Resource::LoadingMethod::NetworkOnly && request_) {
        request_.reset();
    }
}

void TileFetcher::setRefreshParams(const TileRefreshParams& params) {
    if (params == refreshParams_) {
        return;
    }
    refreshParams_ = params;
    // Parameters are copied into the resource when a network request starts, so an open one must
    // be reopened to use new values. Otherwise they wait in refreshParams_ for the next one.
    if (resource_.loadingMethod == Resource::LoadingMethod::NetworkOnly && request_) {
        request_.reset();
        loadFromNetwork();
    }
}

}  // namespace vdr
