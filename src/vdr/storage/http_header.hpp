#pragma once

#include <vdr/util/chrono.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vdr::http {

// What a "cache-control" header says about freshness.
class CacheControl {
public:
    std::optional<std::uint64_t> maxAge;
    bool mustRevalidate = false;

    // now + max-age, or nothing without max-age.
    std::optional<Timestamp> toTimePoint() const;
};

// Never fails: directives it cannot read are skipped, and reading stops at
// the first character that does not continue the directive list.
CacheControl parseCacheControl(const std::string& value);

// The earliest time a rate-limited request may be repeated, from the
// "retry-after" text (seconds or an HTTP date) or else from the
// "x-rate-limit-reset" text (seconds since the epoch). A "retry-after" that is
// neither counts as absent.
std::optional<Timestamp> parseRetryHeaders(const std::optional<std::string>& retryAfter,
                                           const std::optional<std::string>& rateLimitReset);

}  // namespace vdr::http
