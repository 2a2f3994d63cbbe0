/*
 * Ties an answer to the thread that asked: the constructor takes a mailbox on the current
 * scheduler, actor() hands out handles to it, and destruction runs the cancel callback while that
 * mailbox is still open.
 */
#include <vdr/storage/file_source_request.hpp>

#include <vdr/actor/mailbox.hpp>
#include <vdr/actor/scheduler.hpp>

namespace vdr {

FileSourceRequest::FileSourceRequest(FileSource::Callback callback)
    : responseCallback(std::move(callback)), mailbox(makeActorMailbox(*Scheduler::current(true))) {}

FileSourceRequest::~FileSourceRequest() {
    // Stays empty unless setCancelCallback was used, and calling an empty std::function would
    // throw.
    if (cancelCallback)
        cancelCallback();
    mailbox->close();
}

void FileSourceRequest::setCancelCallback(std::function<void()> callback) {
    cancelCallback = std::move(callback);
}

void FileSourceRequest::setResponse(const Response& response) {
    // The callback may destroy this request, so run a copy of it.
    auto callback = responseCallback;
    callback(response);
}

ActorHandle<FileSourceRequest> FileSourceRequest::actor() {
    return ActorHandle<FileSourceRequest>(*this, mailbox);
}

}  // namespace vdr
