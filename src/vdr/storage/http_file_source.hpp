#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>
#include <string>

namespace vdr {

// Network transfers over Qt Network: builds the conditional, range and
// User-Agent headers, shares one reply between requests for the same URL and
// byte range, and maps finished replies to responses. It neither retries nor
// limits anything. Lives on (and is used only from) the thread that created
// it, whose Qt event loop delivers the replies; answers run on that thread.
class HTTPFileSource final : public FileSource {
public:
    HTTPFileSource(const StorageOptions& resourceOptions, const ClientOptions& clientOptions);
    ~HTTPFileSource() override;

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    bool canRequest(const Resource& resource) const override;
    void pause() override {}
    void resume() override {}
    void setResourceOptions(StorageOptions options) override;
    StorageOptions getResourceOptions() override;
    void setClientOptions(ClientOptions options) override;
    ClientOptions getClientOptions() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

namespace http {

// The User-Agent text for the given client: "name/version (system)
// VeldraGL/... (Qt ...)", or without the client part when it has no name.
std::string buildUserAgent(const ClientOptions& clientOptions);

}  // namespace http

}  // namespace vdr
