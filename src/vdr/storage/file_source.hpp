#pragma once

#include <vdr/storage/client_options.hpp>
#include <vdr/storage/resource.hpp>
#include <vdr/storage/resource_transform.hpp>
#include <vdr/storage/response.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/util/feature.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vdr {

// Stands for one pending request; destroying it cancels the request, and the
// response callback is never called after that.
class RequestHandle {
public:
    virtual ~RequestHandle() = default;
};

enum class FileSourceType : std::uint8_t {
    Asset = 0,
    Database = 1,
    FileSystem = 2,
    Network = 3,
    Mbtiles = 4,
    Pmtiles = 5,
    ResourceLoader = 6,
};

// A provider of resources. Called on the requester's thread; answers arrive
// on that thread too (threaded sources answer through the request's mailbox).
class FileSource {
public:
    using Callback = std::function<void(Response)>;

    virtual ~FileSource() = default;

    virtual std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) = 0;
    // Hands a response obtained elsewhere to this source (the cache stores it).
    virtual void forward(const Resource&, const Response&, std::function<void()> completed) {}
    virtual bool supportsCacheOnlyRequests() const { return false; }
    virtual bool canRequest(const Resource& resource) const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setProperty(const std::string& key, const FeatureValue& value) {}
    virtual FeatureValue getProperty(const std::string& key) const { return {}; }
    virtual void setResourceTransform(ResourceTransform) {}
    virtual void setResourceOptions(StorageOptions options) = 0;
    virtual StorageOptions getResourceOptions() = 0;
    virtual void setClientOptions(ClientOptions options) = 0;
    virtual ClientOptions getClientOptions() = 0;
};

}  // namespace vdr
