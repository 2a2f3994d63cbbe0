#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>
#include <mutex>

namespace vdr {

// A shared file source as one map sees it: the map's own URL rewrite rides
// on each of its requests, so that maps sharing the network source never
// rewrite each other's URLs. Any thread; the rewrite is guarded by a mutex.
class TransformedFileSource final : public FileSource {
public:
    explicit TransformedFileSource(std::shared_ptr<FileSource> shared);

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    void forward(const Resource& resource, const Response& response, std::function<void()> completed) override;
    bool supportsCacheOnlyRequests() const override;
    bool canRequest(const Resource& resource) const override;
    void pause() override;
    void resume() override;
    void setProperty(const std::string& key, const FeatureValue& value) override;
    FeatureValue getProperty(const std::string& key) const override;
    // Applies to this view's requests made afterwards, not to the shared source.
    void setResourceTransform(ResourceTransform transform) override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

private:
    const std::shared_ptr<FileSource> shared;
    mutable std::mutex mutex;
    std::shared_ptr<const ResourceTransform> transform;
};

}  // namespace vdr
