#pragma once

#include <vdr/storage/resource.hpp>

#include <functional>
#include <string>

namespace vdr {

// The host's hook that may rewrite a URL before the network fetches it.
class ResourceTransform {
public:
    using FinishedCallback = std::function<void(const std::string&)>;
    using TransformCallback = std::function<void(Resource::Kind, const std::string&, FinishedCallback)>;

    explicit ResourceTransform(TransformCallback callback = {});

    // Throws std::bad_function_call when built from an empty callable.
    void transform(Resource::Kind kind, const std::string& url, const FinishedCallback& finished) const;
    explicit operator bool() const { return bool(callback); }

private:
    TransformCallback callback;
};

}  // namespace vdr
