/*
 * Records requests in one list and lets a test answer them, either through the event loop or
 * directly. The list, the returned handle and queued deliveries share each record, so destroying
 * the handle marks it cancelled for all of them. Records stay listed after an answer or a
 * cancellation, so count() covers the whole history.
 */
#include <support/pending_file_source.hpp>

#include <QTimer>

#include <algorithm>

namespace vdr::test {

namespace {

void deliverLater(const std::shared_ptr<PendingFileSource::Pending>& pending, const Response& response) {
    // The flag is read when the timer fires, so a request cancelled after queuing still gets no
    // callback.
    QTimer::singleShot(0, [pending, response] {
        if (!pending->cancelled)
            pending->callback(response);
    });
}

}  // namespace

std::unique_ptr<RequestHandle> PendingFileSource::request(const Resource& resource, Callback callback) {
    auto pending = std::make_shared<Pending>(Pending{resource, std::move(callback)});
    requests.push_back(pending);
    const auto found = answers.find(resource.url);
    if (found != answers.end()) {
        for (const auto& response : found->second)
            deliverLater(pending, response);
    }
    return std::make_unique<Handle>(pending);
}

void PendingFileSource::answerAll(const std::string& url, const Response& response) {
    for (const auto& pending : requests) {
        if (pending->resource.url == url)
            deliverLater(pending, response);
    }
}

bool PendingFileSource::answer(const std::string& suffix, Response response) {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        auto& p = **it;
        if (!p.cancelled && p.resource.url.ends_with(suffix)) {
            // The callback may issue requests that grow the vector and invalidate the iterator, so
            // the loop returns straight after it.
            p.callback(std::move(response));
            return true;
        }
    }
    return false;
}

std::size_t PendingFileSource::count(const std::string& url) const {
    return std::count_if(requests.begin(), requests.end(), [&](const auto& p) { return p->resource.url == url; });
}

}  // namespace vdr::test
