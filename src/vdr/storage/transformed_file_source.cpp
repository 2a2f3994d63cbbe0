/*
 * Wraps a shared file source and passes calls on to it, adding this view's URL rewrite to outgoing
 * requests. The rewrite is an immutable object behind a shared pointer: the setter swaps the
 * pointer and request() copies it, both under the mutex. Other calls go straight through, so
 * pausing or changing options acts on the source that other views use too.
 */
#include <vdr/storage/transformed_file_source.hpp>

namespace vdr {

TransformedFileSource::TransformedFileSource(std::shared_ptr<FileSource> shared_) : shared(std::move(shared_)) {}

std::unique_ptr<RequestHandle> TransformedFileSource::request(const Resource& resource, Callback callback) {
    // The caller's resource is const, so the rewrite is attached to a copy.
    Resource stamped = resource;
    {
        // The lock covers just the pointer copy and ends before the shared source is called, so
        // work or callbacks started there never run under this mutex. Without a rewrite, the
        // resource keeps the transform it came with.
        std::lock_guard lock(mutex);
        if (transform)
            stamped.transform = transform;
    }
    return shared->request(stamped, std::move(callback));
}

void TransformedFileSource::forward(const Resource& resource, const Response& response,
                                    std::function<void()> completed) {
    shared->forward(resource, response, std::move(completed));
}

bool TransformedFileSource::supportsCacheOnlyRequests() const {
    return shared->supportsCacheOnlyRequests();
}

bool TransformedFileSource::canRequest(const Resource& resource) const {
    return shared->canRequest(resource);
}

void TransformedFileSource::pause() {
    shared->pause();
}

void TransformedFileSource::resume() {
    shared->resume();
}

void TransformedFileSource::setProperty(const std::string& key, const FeatureValue& value) {
    shared->setProperty(key, value);
}

FeatureValue TransformedFileSource::getProperty(const std::string& key) const {
    return shared->getProperty(key);
}

void TransformedFileSource::setResourceTransform(ResourceTransform transform_) {
    // An empty function becomes a null pointer, which switches the rewrite off. The new object is
    // built before locking, and the old one is replaced rather than modified.
    auto next = transform_ ? std::make_shared<const ResourceTransform>(std::move(transform_)) : nullptr;
    std::lock_guard lock(mutex);
    transform = std::move(next);
}

void TransformedFileSource::setResourceOptions(StorageOptions options) {
    shared->setResourceOptions(std::move(options));
}

StorageOptions TransformedFileSource::getResourceOptions() {
    return shared->getResourceOptions();
}

void TransformedFileSource::setClientOptions(ClientOptions options) {
    shared->setClientOptions(std::move(options));
}

ClientOptions TransformedFileSource::getClientOptions() {
    return shared->getClientOptions();
}

}  // namespace vdr
