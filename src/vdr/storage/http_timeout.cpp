#include <vdr/storage/http_timeout.hpp>

#include <algorithm>
#include <limits>

namespace vdr::http {

namespace {

// Whole seconds as nanoseconds, saturating: an expiry centuries ahead is never.
Duration secondsToDuration(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<Duration::rep>::max() / 1000000000;
    if (seconds >= limit)
        return Duration::max();
    if (seconds <= -limit)
        return Duration::min();
    return std::chrono::seconds(seconds);
}

Duration powerOfTwoSeconds(std::uint32_t exponent) {
    return std::chrono::seconds(std::int64_t(1) << std::min<std::uint32_t>(exponent, 31));
}

}  // namespace

bool retriedByNetwork(Response::Error::Reason reason) {
    using Reason = Response::Error::Reason;
    return reason == Reason::Server || reason == Reason::Connection || reason == Reason::RateLimit;
}

Duration errorRetryTimeout(Response::Error::Reason failedRequestReason, std::uint32_t failedRequests,
                           std::optional<Timestamp> retryAfter) {
    switch (failedRequestReason) {
        case Response::Error::Reason::Server:
            // Three quick retries, then exponential back-off.
            if (failedRequests <= 3)
                return std::chrono::seconds(1);
            return powerOfTwoSeconds(failedRequests - 3);
        case Response::Error::Reason::Connection:
            return powerOfTwoSeconds(failedRequests - 1);
        case Response::Error::Reason::RateLimit: {
            if (!retryAfter)
                return rateLimitBackOff;
            // A retry time that has passed (or a server asking for less) must
            // not make us hammer a server that just refused us.
            const auto wait = secondsToDuration((*retryAfter - util::now()).count());
            return std::max(wait, rateLimitBackOff);
        }
        default:
            return Duration::max();
    }
}

Duration expirationTimeout(std::optional<Timestamp> expires, std::uint32_t expiredRequests) {
    if (expiredRequests > 0)
        return powerOfTwoSeconds(expiredRequests - 1);
    if (expires)
        return std::max(Duration::zero(), secondsToDuration((*expires - util::now()).count()));
    return Duration::max();
}

}  // namespace vdr::http
