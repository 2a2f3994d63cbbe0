/*
 * Hands the URL to the host's callback with its own copy of the completion function, which it may
 * keep.
 */
#include <vdr/storage/resource_transform.hpp>

namespace vdr {

ResourceTransform::ResourceTransform(TransformCallback callback_) : callback(std::move(callback_)) {}

void ResourceTransform::transform(Resource::Kind kind, const std::string& url, const FinishedCallback& finished) const {
    FinishedCallback copy = finished;
    callback(kind, url, std::move(copy));
}

}  // namespace vdr
