#pragma once

#include <vdr/storage/threaded_file_source.hpp>

#include <memory>

namespace vdr {

class PMTilesFileSourceWorker;

// Serves "pmtiles://" + archive URL: tiles from the archive's directories and
// tile data, anything else as the source's TileJSON. Reads every archive byte
// through the resource loader, on its own thread "PMTilesFileSource".
class PMTilesFileSource final : public ThreadedFileSource<PMTilesFileSourceWorker> {
public:
    PMTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~PMTilesFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    // The thread is never paused.
    void pause() override {}
    void resume() override {}
};

}  // namespace vdr
