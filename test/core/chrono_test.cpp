/*
 * Checks the conversions between timestamps in whole seconds and their HTTP and ISO text forms,
 * along with the truncation of finer clock readings. Expected values are fixed second counts built
 * by a small helper, except for the current time, which is bracketed by two clock readings.
 */
#include <vdr/util/chrono.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vdr;
using namespace std::chrono;

namespace {
Timestamp at(std::int64_t seconds) {
    return Timestamp(Timestamp::duration(seconds));
}
constexpr std::int64_t k1994 = 784111777;  // 1994-11-06 08:49:37 UTC
}  // namespace

TEST(Chrono, FormatsDates) {
    EXPECT_EQ(util::formatHttpDate(at(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(util::formatHttpDate(at(k1994)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Times before the epoch count backwards, so -1 is the last second of 1969.
    EXPECT_EQ(util::formatHttpDate(at(-1)), "Wed, 31 Dec 1969 23:59:59 GMT");
    // This count is beyond a signed 32-bit integer.
    EXPECT_EQ(util::formatHttpDate(at(4102444800)), "Fri, 01 Jan 2100 00:00:00 GMT");
    EXPECT_EQ(util::formatIsoTime(at(0)), "1970-01-01 00:00:00");
    EXPECT_EQ(util::formatIsoTime(at(1714571100)), "2024-05-01 13:45:00");
    using Millis = time_point<system_clock, milliseconds>;
    EXPECT_EQ(util::formatIsoTimeMillis(Millis(milliseconds(1500))), "1970-01-01T00:00:01.500Z");
    EXPECT_EQ(util::formatIsoTimeMillis(Millis(milliseconds(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(util::formatIsoTimeMillis(Millis(milliseconds(1714571100250))), "2024-05-01T13:45:00.250Z");
    // Milliseconds are padded to three digits.
    EXPECT_EQ(util::formatIsoTimeMillis(Millis(milliseconds(7))), "1970-01-01T00:00:00.007Z");
}

TEST(Chrono, ParsesTheThreeHttpDateForms) {
    const char* forms[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",   // IMF-fixdate
        "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
        "Sun Nov  6 08:49:37 1994",        // asctime
    };
    for (const char* form : forms) {
        EXPECT_EQ(util::parseHttpDate(form), at(k1994)) << form;
    }
    EXPECT_EQ(util::parseHttpDate(util::formatHttpDate(at(1714571100))), at(1714571100));
    for (const char* garbage : {"", "tomorrow", "not a date", "Sun, 99 Nov 1994 08:49:37 GMT"}) {
        // Failure is reported as -1, the same value as one second before the epoch.
        EXPECT_EQ(util::parseHttpDate(garbage), at(-1)) << garbage;
    }
}

TEST(Chrono, TruncatesToWholeSeconds) {
    EXPECT_EQ(util::toTimestamp(system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(10900)))),
              at(10));
    // Truncation goes towards zero, so -10.9 s becomes -10, where rounding down would give -11.
    EXPECT_EQ(util::toTimestamp(system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(-10900)))),
              at(-10));
    EXPECT_EQ(util::timestampFromSeconds(-5), at(-5));
    EXPECT_EQ(util::timestampFromSeconds(INT32_MAX), at(2147483647));

    // The bounds are cut to whole seconds too; otherwise a truncated now could fall before a finer
    // reading taken earlier.
    const auto before = time_point_cast<seconds>(system_clock::now());
    const Timestamp now = util::now();
    const auto after = time_point_cast<seconds>(system_clock::now());
    EXPECT_LE(before.time_since_epoch().count(), now.time_since_epoch().count());
    EXPECT_LE(now.time_since_epoch().count(), after.time_since_epoch().count());
}
