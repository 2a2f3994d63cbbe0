#pragma once

#include <vdr/storage/resource.hpp>
#include <vdr/tile/tile.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vdr {

class FileSource;
class RequestHandle;
class Response;
struct TileCreateParams;
class Tileset;

// Loads a tile's bytes: from the cache first, from the network when the tile
// is required. Lives with its tile on the tile's thread; file sources may
// answer on another thread, so callbacks check a guard first.
class TileFetcher {
public:
    struct Hooks {
        std::function<void(std::shared_ptr<const std::string>)> data;
        std::function<void(std::exception_ptr)> error;
    };

    // Throws std::out_of_range for a tile set without URL templates.
    TileFetcher(Tile& tile, const OverscaledTileID& id, const TileCreateParams& parameters, const Tileset& tileset,
                Hooks hooks);
    ~TileFetcher();
    TileFetcher(const TileFetcher&) = delete;
    TileFetcher& operator=(const TileFetcher&) = delete;

    // Later answers do nothing. The tile calls it as it becomes obsolete: the
    // retained cache then destroys it on a worker while answers still arrive here.
    void stop();
    void setNeed(TileNeed need);
    void setRefreshParams(const TileRefreshParams& params);

    const Resource& resource() const { return resource_; }
    bool hasRequest() const { return request_ != nullptr; }

private:
    struct CallbackGuard {
        std::shared_mutex mutex;
        std::atomic<bool> gone{false};
    };

    void loadFromCache();
    void loadFromNetwork();
    void acceptData(const Response& response, bool fromNetwork);
    // Runs the body unless the fetcher is being destroyed.
    static void guarded(const std::shared_ptr<CallbackGuard>& guard, const std::function<void()>& body);

    Tile& tile_;
    TileNeed need_ = TileNeed::Optional;
    Resource resource_;
    std::shared_ptr<FileSource> fileSource_;
    std::unique_ptr<RequestHandle> request_;
    TileRefreshParams refreshParams_;
    std::shared_ptr<CallbackGuard> callbackGuard_;
    Hooks hooks_;
    // Answers seen; tells a source that answered inside request() apart.
    std::uint64_t answers_ = 0;
};

}  // namespace vdr
