#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>

namespace vdr {

class ResourceLoaderWorker;
template <typename Object>
class SourceThread;

// The file source the engine talks to: dispatches each resource to the asset,
// MBTiles, PMTiles or local-file source, or else to the cache database and
// then the network, on its own thread "ResourceLoaderThread". Network answers
// are handed to the cache before they are delivered.
class ResourceLoader final : public FileSource {
public:
    ResourceLoader(const StorageOptions& options, const ClientOptions& clientOptions);
    ~ResourceLoader() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool supportsCacheOnlyRequests() const override;
    bool canRequest(const Resource& resource) const override;
    void pause() override;
    void resume() override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

    // Whether the source is one of those this loader holds and dispatches to.
    // A source that reads through the loader must not keep it alive then.
    bool holds(const FileSource& source) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
