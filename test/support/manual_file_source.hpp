#pragma once

#include <support/stub_file_source.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace vdr::test {

// A file source whose answers the test gives: it records each request with
// its callback; dropping a handle marks that request cancelled.
class ManualFileSource final : public StubFileSource {
public:
    struct Pending {
        Resource resource;
        Callback callback;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    class Handle final : public RequestHandle {
    public:
        explicit Handle(std::shared_ptr<bool> cancelled_) : cancelled(std::move(cancelled_)) {}
        ~Handle() override { *cancelled = true; }
        std::shared_ptr<bool> cancelled;
    };

    explicit ManualFileSource(bool cacheOnly_ = true) : cacheOnly(cacheOnly_) {}
    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        requests.push_back({resource, std::move(callback)});
        return std::make_unique<Handle>(requests.back().cancelled);
    }
    bool supportsCacheOnlyRequests() const override { return cacheOnly; }

    // Answers request i (copying the callback: the answer may issue new requests).
    void answer(std::size_t i, Response response) {
        auto callback = requests.at(i).callback;
        callback(std::move(response));
    }

    bool cacheOnly;
    std::vector<Pending> requests;
};

}  // namespace vdr::test
