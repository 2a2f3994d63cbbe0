#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>

namespace vdr {

class AssetFileSourceWorker;
template <typename Object>
class SourceThread;

// Serves "asset://" URLs from under the asset root of the options it was
// built with, read-only, on its own thread "AssetFileSource".
class AssetFileSource final : public FileSource {
public:
    AssetFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~AssetFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    void pause() override;
    void resume() override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

private:
    std::unique_ptr<SourceThread<AssetFileSourceWorker>> thread;
};

}  // namespace vdr
