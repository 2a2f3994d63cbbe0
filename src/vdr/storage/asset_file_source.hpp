#pragma once

#include <vdr/storage/threaded_file_source.hpp>

#include <memory>

namespace vdr {

class AssetFileSourceWorker;

// Serves "asset://" URLs from under the asset root of the options it was
// built with, read-only, on its own thread "AssetFileSource".
class AssetFileSource final : public ThreadedFileSource<AssetFileSourceWorker> {
public:
    AssetFileSource(const StorageOptions& options, const ClientOptions& clientOptions);
    ~AssetFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
};

}  // namespace vdr
