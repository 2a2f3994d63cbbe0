#pragma once

#include <support/stub_file_source.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace vdr::test {

// A file source that answers from a queue of responses the test fills, later,
// on the requesting thread's Qt event loop, and records what it was asked.
class ScriptedFileSource final : public StubFileSource {
public:
    struct Handle : RequestHandle {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Handle() override { *alive = false; }
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;
    void setResourceOptions(StorageOptions options_) override { options = std::move(options_); }
    StorageOptions getResourceOptions() override { return options; }

    std::deque<Response> answers;
    // More than one stands for a cached copy followed by revalidations.
    std::size_t answersPerRequest = 1;
    std::vector<Resource> requests;
    // Responses handed to callbacks so far.
    std::shared_ptr<std::size_t> delivered = std::make_shared<std::size_t>(0);
    StorageOptions options;
};

}  // namespace vdr::test
