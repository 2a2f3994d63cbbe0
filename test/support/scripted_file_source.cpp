/*
 * Each request takes its answers off the front of one shared queue and posts them to the Qt event
 * loop, so none arrives before the call returns.
 */
#include <support/scripted_file_source.hpp>

#include <QTimer>

namespace vdr::test {

std::unique_ptr<RequestHandle> ScriptedFileSource::request(const Resource& resource, Callback callback) {
    requests.push_back(resource);
    auto handle = std::make_unique<Handle>();
    for (std::size_t i = 0; i < answersPerRequest && !answers.empty(); ++i) {
        // The flag outlives the handle, whose destruction drops answers already dequeued.
        QTimer::singleShot(0, [alive = handle->alive, delivered = delivered, callback, response = answers.front()]() {
            if (!*alive)
                return;
            ++*delivered;
            callback(response);
        });
        answers.pop_front();
    }
    return handle;
}

}  // namespace vdr::test
