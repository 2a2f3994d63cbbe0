/*
 * Copies answers, judges whether a cached one may still be used, and builds plain error answers.
 */
#include <vdr/storage/response.hpp>

namespace vdr {

Response::Error::Error(Reason reason_, std::string message_, std::optional<Timestamp> retryAfter_)
    : reason(reason_), message(std::move(message_)), retryAfter(retryAfter_) {}

Response::Response(const Response& other) {
    *this = other;
}

Response& Response::operator=(const Response& other) {
    if (this == &other)
        return *this;
    // The error is owned uniquely and needs a deep copy, while the data below is immutable and is
    // shared.
    error = other.error ? std::make_unique<Error>(*other.error) : nullptr;
    noContent = other.noContent;
    notModified = other.notModified;
    mustRevalidate = other.mustRevalidate;
    data = other.data;
    modified = other.modified;
    expires = other.expires;
    etag = other.etag;
    return *this;
}

bool Response::isUsable() const {
    // The comparison is strict: a copy that must be revalidated and expires at 12:00:00 is no
    // longer usable at exactly 12:00:00.
    return !mustRevalidate || (expires && util::now() < *expires);
}

Response errorResponse(Response::Error::Reason reason, std::string message) {
    Response response;
    response.error = std::make_unique<Response::Error>(reason, std::move(message));
    return response;
}

}  // namespace vdr
