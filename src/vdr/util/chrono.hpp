#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vdr {

// Wall-clock time in whole seconds since the Unix epoch, signed 64-bit.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t>>;

namespace util {

// Truncates toward zero, so 10.9 s after the epoch is 10.
inline Timestamp toTimestamp(std::chrono::system_clock::time_point time) {
    return std::chrono::time_point_cast<Timestamp::duration>(time);
}

inline Timestamp now() {
    return toTimestamp(std::chrono::system_clock::now());
}

inline Timestamp timestampFromSeconds(std::int32_t seconds) {
    return Timestamp(Timestamp::duration(seconds));
}

// "Sun, 06 Nov 1994 08:49:37 GMT", as HTTP headers carry it.
std::string formatHttpDate(Timestamp timestamp);

// "2024-05-01 13:45:00", UTC, for debug text.
std::string formatIsoTime(Timestamp timestamp);

// "2024-05-01T13:45:00.250Z", UTC.
std::string formatIsoTimeMillis(std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> time);

// Any HTTP-date form (and the free-form variants libcurl reads); -1 when unreadable.
Timestamp parseHttpDate(const std::string& text);

}  // namespace util
}  // namespace vdr
