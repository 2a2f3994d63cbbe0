#pragma once

#include <support/stub_file_source.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr::test {

// A file source whose requests stay pending until the test answers them, on
// the test's thread. Answers prepared by URL go out later on the event loop;
// a cancelled request is never answered.
class PendingFileSource final : public StubFileSource {
public:
    struct Pending {
        Resource resource;
        Callback callback;
        bool cancelled = false;
    };
    class Handle final : public RequestHandle {
    public:
        explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        ~Handle() override { pending->cancelled = true; }
        std::shared_ptr<Pending> pending;
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override;

    // Answers every request for the URL, later on the event loop.
    void answerAll(const std::string& url, const Response& response);
    // Answers the newest live request whose URL ends with the suffix, at once.
    bool answer(const std::string& suffix, Response response);
    std::size_t count(const std::string& url) const;

    // Responses handed out, in order, to every request for the URL.
    std::map<std::string, std::vector<Response>> answers;
    std::vector<std::shared_ptr<Pending>> requests;
};

}  // namespace vdr::test
