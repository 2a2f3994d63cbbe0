#pragma once

#include <vdr/storage/file_source.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace vdr {

class OnlineFileSourceWorker;
template <typename Object>
class SourceThread;

// The network file source. Resolves alias URLs on the caller's thread and
// hands requests to its worker on the thread "OnlineFileSource", which bounds
// how many are on the wire (20 by default), queues the rest by priority,
// retries failures and refreshes expiring answers. Callable from any thread;
// answers arrive on the requesting thread, possibly several per request.
class OnlineFileSource final : public FileSource {
public:
    static constexpr std::uint32_t defaultMaximumConcurrentRequests = 20;

    OnlineFileSource(const StorageOptions& resourceOptions, const ClientOptions& clientOptions);
    ~OnlineFileSource() override;

    // Throws when the tile server needs an API key and none is set.
    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    void pause() override;
    void resume() override;
    void setProperty(const std::string& key, const FeatureValue& value) override;
    FeatureValue getProperty(const std::string& key) const override;
    void setResourceTransform(ResourceTransform transform) override;
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

private:
    mutable std::mutex resourceOptionsMutex;
    StorageOptions resourceOptions;
    std::mutex clientOptionsMutex;
    ClientOptions clientOptions;
    mutable std::mutex maximumConcurrentRequestsMutex;
    std::uint32_t maximumConcurrentRequests = defaultMaximumConcurrentRequests;
    std::unique_ptr<SourceThread<OnlineFileSourceWorker>> thread;
};

}  // namespace vdr
