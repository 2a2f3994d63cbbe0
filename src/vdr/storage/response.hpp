#pragma once

#include <vdr/util/chrono.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vdr {

// The answer to a Resource: data or an error, plus the caching facts that came with it.
class Response {
public:
    class Error {
    public:
        enum class Reason : std::uint8_t {
            Success = 1,
            NotFound = 2,
            Server = 3,
            Connection = 4,
            RateLimit = 5,
            Other = 6,
        };

        Error(Reason reason, std::string message = {}, std::optional<Timestamp> retryAfter = std::nullopt);

        Reason reason;
        std::string message;
        std::optional<Timestamp> retryAfter;  // rate-limit answers only
    };

    Response() = default;
    Response(const Response& other);
    Response& operator=(const Response& other);
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept = default;

    // A cached copy is usable unless it must be revalidated and has expired
    // (or has no expiry at all).
    bool isUsable() const;

    std::unique_ptr<Error> error;
    bool noContent = false;
    bool notModified = false;
    bool mustRevalidate = false;
    std::shared_ptr<const std::string> data;
    std::optional<Timestamp> modified;
    std::optional<Timestamp> expires;
    std::optional<std::string> etag;
};

// A response whose only content is the error.
Response errorResponse(Response::Error::Reason reason, std::string message = {});

}  // namespace vdr
