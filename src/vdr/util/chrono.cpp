/*
 * Turns timestamps into UTC text and HTTP dates back into timestamps. The three formatters share
 * one conversion to calendar fields and differ only in layout.
 */
#include <vdr/util/chrono.hpp>

#include <curl/curl.h>

#include <cstdio>
#include <ctime>

namespace vdr::util {

namespace {

std::tm brokenDownUtc(std::int64_t seconds) {
    std::tm tm{};
    const auto time = static_cast<std::time_t>(seconds);
    // Fills the caller's struct, where gmtime would share a static one between threads.
    gmtime_r(&time, &tm);
    return tm;
}

// Indexed by tm_wday (Sunday is 0) and tm_mon (January is 0). Fixed English names keep HTTP dates
// independent of the locale, which strftime's names would follow.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatHttpDate(Timestamp timestamp) {
    const std::tm tm = brokenDownUtc(timestamp.time_since_epoch().count());
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %4d %02d:%02d:%02d GMT", kWeekdays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string formatIsoTime(Timestamp timestamp) {
    const std::tm tm = brokenDownUtc(timestamp.time_since_epoch().count());
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buffer, length);
}

std::string formatIsoTimeMillis(std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> time) {
    // For 1250 ms this is 1250000: the division below gives second 1, and the remainder 250000 /
    // 1000 prints as ".250Z".
    const long long micros = static_cast<long long>(time.time_since_epoch().count()) * 1000;
    const std::tm tm = brokenDownUtc(micros / 1000000);
    char buffer[25];
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &tm);
    char millis[16];
    std::snprintf(millis, sizeof(millis), ".%03lldZ", (micros % 1000000) / 1000 % 1000);
    return std::string(buffer, length) + millis;
}

Timestamp parseHttpDate(const std::string& text) {
    // An unreadable date becomes the timestamp one second before the epoch, so callers must test
    // for it.
    return Timestamp(Timestamp::duration(curl_getdate(text.c_str(), nullptr)));
}

}  // namespace vdr::util
