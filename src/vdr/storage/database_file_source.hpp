/*
 * Declares the caller's side of the offline cache: request and forward serve the general source
 * interface, while the other operations maintain the database or manage offline regions. Those are
 * queued, so they return before the work is done and report through their callback if they have
 * one. A region is first made by createRegion, then observed and switched through its id, and
 * deleteRegion ends both its download and its stored data.
 */
#pragma once

#include <vdr/storage/file_source.hpp>
#include <vdr/storage/offline_region.hpp>
#include <vdr/util/expected.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vdr {

class DatabaseSourceWorker;
class RegionDownloadObserver;
template <typename Object>
class SourceThread;

// The file source over the cache database, on its own thread
// "DatabaseFileSource". Callable from any thread: every operation is one
// message to the worker, which owns the database. Callbacks of the
// maintenance and region operations run on the database thread.
class DatabaseFileSource final : public FileSource {
public:
    DatabaseFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~DatabaseFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    void forward(const Resource& resource, const Response& response, std::function<void()> completed) override;
    bool canRequest(const Resource& resource) const override;
    void pause() override;
    void resume() override;
    // Understands only "read-only-mode" with a bool; anything else is logged as an error and
    // ignored.
    void setProperty(const std::string& key, const FeatureValue& value) override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

    using ErrorCallback = std::function<void(std::exception_ptr)>;
    template <typename T>
    using ResultCallback = std::function<void(Expected<T>)>;

    // Ends all region downloads, then switches the file. The callback carries no result and may be
    // empty.
    void setDatabasePath(const std::string& path, std::function<void()> completed);
    // Ends all region downloads before the reset. Callbacks that take a result, here and below,
    // must not be empty.
    void resetDatabase(ErrorCallback callback);
    void packDatabase(ErrorCallback callback);
    void setAutoPack(bool autopack);
    void put(const Resource& resource, const Response& response);
    void invalidateAmbientCache(ErrorCallback callback);
    void clearAmbientCache(ErrorCallback callback);
    void setMaximumAmbientCacheSize(std::uint64_t size, ErrorCallback callback);

    void listRegions(ResultCallback<std::vector<OfflineRegion>> callback);
    void getRegion(std::int64_t regionID, ResultCallback<std::optional<OfflineRegion>> callback);
    // Only records the region; its download object is made by the first observer, state or status
    // call for its id.
    void createRegion(const OfflineRegionDefinition& definition, const OfflineRegionMetadata& metadata,
                      ResultCallback<OfflineRegion> callback);
    void updateMetadata(std::int64_t regionID, const OfflineRegionMetadata& metadata,
                        ResultCallback<OfflineRegionMetadata> callback);
    // The download takes the observer; without a network source it is dropped unheard.
    void setRegionObserver(const OfflineRegion& region, std::unique_ptr<RegionDownloadObserver> observer);
    void setRegionDownloadState(const OfflineRegion& region, OfflineRegionDownloadState state);
    // Creates the download object if the region has none yet; without a network source the
    // callback gets an error.
    void getRegionStatus(const OfflineRegion& region, ResultCallback<OfflineRegionStatus> callback);
    void mergeDatabase(const std::string& sidePath, ResultCallback<std::vector<OfflineRegion>> callback);
    void deleteRegion(OfflineRegion region, ErrorCallback callback);
    // Leaves the region's download in place, unlike deleteRegion.
    void invalidateRegion(const OfflineRegion& region, ErrorCallback callback);
    void setAliasTileLimit(std::uint64_t limit);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
