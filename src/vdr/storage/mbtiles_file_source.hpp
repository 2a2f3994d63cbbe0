#pragma once

#include <vdr/storage/threaded_file_source.hpp>

#include <memory>

namespace vdr {

class MBTilesFileSourceWorker;

// Serves "mbtiles://" + absolute path: tiles from the archive's tiles table,
// anything else as TileJSON made from its metadata. Every archive is opened
// read-only and used only on the source's own thread "MBTilesFileSource".
class MBTilesFileSource final : public ThreadedFileSource<MBTilesFileSourceWorker> {
public:
    MBTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~MBTilesFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    // The thread is never paused.
    void pause() override {}
    void resume() override {}
};

}  // namespace vdr
