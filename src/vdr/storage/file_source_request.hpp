#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/storage/file_source.hpp>

#include <functional>
#include <memory>

namespace vdr {

class ActorMailbox;

// The request handle of the threaded file sources. Built on the requester's
// thread, whose scheduler its mailbox belongs to; the source's thread answers
// through actor(), so the callback always runs on the requester's thread.
class FileSourceRequest final : public RequestHandle {
public:
    explicit FileSourceRequest(FileSource::Callback callback);
    ~FileSourceRequest() override;

    // Runs first when the request is destroyed, on the requester's thread.
    void setCancelCallback(std::function<void()> callback);
    void setResponse(const Response& response);

    ActorHandle<FileSourceRequest> actor();

private:
    FileSource::Callback responseCallback;
    std::function<void()> cancelCallback;
    std::shared_ptr<ActorMailbox> mailbox;
};

}  // namespace vdr
