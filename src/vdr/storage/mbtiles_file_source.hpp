#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>

namespace vdr {

class MBTilesFileSourceWorker;
template <typename Object>
class SourceThread;

// Serves "mbtiles://" + absolute path: tiles from the archive's tiles table,
// anything else as TileJSON made from its metadata. Every archive is opened
// read-only and used only on the source's own thread "MBTilesFileSource".
class MBTilesFileSource final : public FileSource {
public:
    MBTilesFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~MBTilesFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

private:
    std::unique_ptr<SourceThread<MBTilesFileSourceWorker>> thread;
};

}  // namespace vdr
