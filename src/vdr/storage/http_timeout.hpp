#pragma once

#include <vdr/storage/resource.hpp>
#include <vdr/storage/response.hpp>

#include <cstdint>
#include <optional>

namespace vdr::http {

// A transfer that brings no byte for this long is given up as a connection
// failure (and so tried again): a stalled server must not hold a request forever.
constexpr std::chrono::seconds stalledTransferTimeout{30};

// The rate-limit back-off, and the least wait after any rate-limited answer.
constexpr Duration rateLimitBackOff = std::chrono::seconds(5);

// Whether the network source tries a request that failed so again on its own.
bool retriedByNetwork(Response::Error::Reason reason);

// How long to wait before trying a failed request again; the maximum
// Duration (never) for failures that a retry cannot mend.
Duration errorRetryTimeout(Response::Error::Reason failedRequestReason, std::uint32_t failedRequests,
                           std::optional<Timestamp> retryAfter = std::nullopt);

// How long until an answer needs refreshing; answers that kept arriving
// already expired back off exponentially.
Duration expirationTimeout(std::optional<Timestamp> expires, std::uint32_t expiredRequests);

}  // namespace vdr::http
