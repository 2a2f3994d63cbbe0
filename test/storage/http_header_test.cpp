/*
 * Pins down how Cache-Control, Retry-After and rate-limit reset header text becomes a point in
 * time, and how long a request then waits before it is sent again. The parsers read util::now()
 * themselves for relative values, so those tests read the clock before and after the call and
 * accept a result between the two, while absolute dates are compared exactly. The timeout tests
 * work on durations: a table covers failures without a retry time, and the later tests add a retry
 * or expiry time near the present.
 */
#include <vdr/storage/http_header.hpp>
#include <vdr/storage/http_timeout.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

using namespace vdr;
using namespace vdr::http;
using namespace std::chrono_literals;
using Reason = Response::Error::Reason;

namespace {

// An empty maxAge means that no usable number was read, which is not the same as a max-age of 0.
struct CacheControlCase {
    std::string value;
    std::optional<std::uint64_t> maxAge;
    bool mustRevalidate;
};

// Timestamps taken around a call, for results built from util::now().
bool within(Timestamp value, Timestamp before, Timestamp after, Timestamp::duration offset) {
    // Both ends are included, because two clock reads can give the same instant. With an offset of
    // 3600s the value must lie from before + 3600s to after + 3600s.
    return value >= before + offset && value <= after + offset;
}

}  // namespace

TEST(HttpCacheControl, ParsesDirectives) {
    // Names match in lower case only, and white space around names, signs and values is skipped.
    // The last max-age wins, and leading zeros stay decimal, so 007 is 7. One past the 64-bit
    // maximum gives no age, yet the directive after it is still read. Text stuck to a finished
    // directive ends the reading: "60;foo, must-revalidate" keeps 60 but misses the second part,
    // and "must-revalidated" counts while its max-age=5 is lost. A comma inside quotes does not
    // split, and an unclosed quote swallows the rest.
    const CacheControlCase cases[] = {
        {"max-age=300", 300, false},
        {" max-age = 300 , must-revalidate", 300, true},
        {"\tmax-age=\r\n007\f,\vmust-revalidate ", 7, true},
        {"no-cache", std::nullopt, false},
        {"Max-Age=300", std::nullopt, false},
        {"MUST-REVALIDATE", std::nullopt, false},
        {"private, max-age=0", 0, false},
        {"max-age=18446744073709551615", std::numeric_limits<std::uint64_t>::max(), false},
        {"max-age=18446744073709551616, must-revalidate", std::nullopt, true},
        {"max-age=99999999999999999999999", std::nullopt, false},
        {"max-age=-5", std::nullopt, false},
        {"max-age=", std::nullopt, false},
        {"x=\"a,b\", max-age=10", 10, false},
        {"x=\"a\\\"b,c\", must-revalidate", std::nullopt, true},
        {"max-age=60;foo, must-revalidate", 60, false},
        {"max-age=60s", 60, false},
        {"must-revalidated, max-age=5", std::nullopt, true},
        {"max-age=10, max-age=20", 20, false},
        {",,max-age=4", 4, false},
        {"", std::nullopt, false},
        {"x=\"unterminated, max-age=9", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto result = parseCacheControl(c.value);
        EXPECT_EQ(result.maxAge, c.maxAge);
        EXPECT_EQ(result.mustRevalidate, c.mustRevalidate);
    }
}

TEST(HttpCacheControl, TimePointIsNowPlusMaxAge) {
    // Without a max-age there is no time point at all, whereas max-age=0 below gives the present
    // moment.
    EXPECT_FALSE(parseCacheControl("no-store").toTimePoint());

    auto before = util::now();
    auto due = parseCacheControl("private, max-age=0").toTimePoint();
    auto after = util::now();
    // ASSERT ends the test here, so the next line never dereferences an empty optional.
    ASSERT_TRUE(due);
    EXPECT_TRUE(within(*due, before, after, 0s));

    before = util::now();
    due = parseCacheControl("max-age=3600").toTimePoint();
    after = util::now();
    ASSERT_TRUE(due);
    EXPECT_TRUE(within(*due, before, after, 3600s));

    // Beyond the clock's range: saturates instead of wrapping into the past.
    due = parseCacheControl("max-age=18446744073709551615").toTimePoint();
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, Timestamp::max());
}

TEST(HttpRetryHeaders, RetryAfterSecondsOrDate) {
    struct Case {
        std::string text;
        Timestamp::duration offset;
    };
    // Leading spaces and a sign are accepted and text after the digits is ignored. A negative
    // number is kept as it is, so "-10" gives a time ten seconds in the past.
    const Case relative[] = {{"120", 120s}, {"120abc", 120s}, {"  +30", 30s}, {"0", 0s}, {"-10", -10s}};
    for (const auto& c : relative) {
        SCOPED_TRACE(c.text);
        const auto before = util::now();
        const auto result = parseRetryHeaders(c.text, std::nullopt);
        const auto after = util::now();
        ASSERT_TRUE(result);
        EXPECT_TRUE(within(*result, before, after, c.offset));
    }

    EXPECT_EQ(parseRetryHeaders(std::string("Wed, 21 Oct 2037 07:28:00 GMT"), std::nullopt),
              util::parseHttpDate("Wed, 21 Oct 2037 07:28:00 GMT"));
    // The row above compares with the project's own date parser. This one uses a known count of
    // seconds since the epoch, so a mistake shared by both parsers would still show.
    EXPECT_EQ(parseRetryHeaders(std::string("Sun, 06 Nov 1994 08:49:37 GMT"), std::nullopt), Timestamp(784111777s));
}

TEST(HttpRetryHeaders, UnreadableRetryAfterCountsAsAbsent) {
    // Neither a number nor a date, or a number past the int range: no retry
    // time of its own, so the reset header decides.
    for (const std::string text : {"soon", "", "99999999999"}) {
        SCOPED_TRACE(text);
        // Each text runs twice: alone it must give nothing, and with a reset header it must give
        // exactly that header's time.
        EXPECT_EQ(parseRetryHeaders(text, std::nullopt), std::nullopt);
        EXPECT_EQ(parseRetryHeaders(text, std::string("1700000000")), Timestamp(1700000000s));
    }
}

TEST(HttpRetryHeaders, RateLimitReset) {
    // The reset header counts seconds since the epoch, unlike the number in Retry-After, which
    // counts from now.
    EXPECT_EQ(parseRetryHeaders(std::nullopt, std::string("1700000000")), Timestamp(1700000000s));
    // Again only the leading number is read, and the result is 42 seconds after the epoch, not 42
    // seconds from now.
    EXPECT_EQ(parseRetryHeaders(std::nullopt, std::string(" 42 seconds")), Timestamp(42s));
    EXPECT_EQ(parseRetryHeaders(std::nullopt, std::string("later")), std::nullopt);
    // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. It must be refused and
    // not wrap to 0.
    EXPECT_EQ(parseRetryHeaders(std::nullopt, std::string("4294967296")), std::nullopt);
    EXPECT_EQ(parseRetryHeaders(std::nullopt, std::nullopt), std::nullopt);
    // Retry-After wins over the reset header.
    const auto result = parseRetryHeaders(std::string("60"), std::string("1700000000"));
    ASSERT_TRUE(result);
    // The window of ten seconds either way leaves room for a slow run. The reset time given above
    // is long past, so choosing it would fail this check.
    EXPECT_GT(*result, util::now() + 50s);
    EXPECT_LT(*result, util::now() + 70s);
}

TEST(HttpTimeout, ErrorRetryTimeoutTable) {
    struct Case {
        Reason reason;
        std::uint32_t failures;
        Duration expected;
    };
    // Server errors wait 1s for the first three failures and then double: the fourth gives 2s, the
    // fifth 4s. Connection errors double from the start: 1s, 2s, 4s. Both stop growing at 2^31
    // seconds, and a connection failure count of 0 also gives that ceiling, not a short wait. A
    // rate limit without a retry time waits 5s. Duration::max() stands for no retry.
    const Case cases[] = {
        {Reason::Server, 1, 1s},
        {Reason::Server, 2, 1s},
        {Reason::Server, 3, 1s},
        {Reason::Server, 4, 2s},
        {Reason::Server, 5, 4s},
        {Reason::Server, 40, std::chrono::seconds(std::int64_t(1) << 31)},
        {Reason::Connection, 1, 1s},
        {Reason::Connection, 2, 2s},
        {Reason::Connection, 3, 4s},
        {Reason::Connection, 0, std::chrono::seconds(std::int64_t(1) << 31)},
        {Reason::Connection, 4000000000u, std::chrono::seconds(std::int64_t(1) << 31)},
        {Reason::RateLimit, 1, 5s},
        {Reason::NotFound, 1, Duration::max()},
        {Reason::Other, 7, Duration::max()},
        {Reason::Success, 0, Duration::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.reason) << " n=" << c.failures);
        EXPECT_EQ(errorRetryTimeout(c.reason, c.failures), c.expected);
    }
    // The raw tick count fixes the unit as well: 2^31 seconds in nanoseconds, which still fits in
    // 64 signed bits.
    EXPECT_EQ(errorRetryTimeout(Reason::Server, 40).count(), 2147483648000000000);
}

TEST(HttpTimeout, RateLimitNeverRetriesSoonerThanBackOff) {
    const auto retry = errorRetryTimeout(Reason::RateLimit, 1, util::now() + 120s);
    // The function reads the clock after the argument was built, so slightly less than 120s is
    // left.
    EXPECT_GT(retry, 118s);
    EXPECT_LE(retry, 120s);
    // A retry time that has passed, or one only a second ahead: the back-off holds.
    EXPECT_EQ(errorRetryTimeout(Reason::RateLimit, 1, util::now() - 30s), 5s);
    EXPECT_EQ(errorRetryTimeout(Reason::RateLimit, 3, util::now() + 1s), 5s);
    EXPECT_EQ(errorRetryTimeout(Reason::RateLimit, 1, Timestamp(-1s)), 5s);
}

TEST(HttpTimeout, ExpirationTimeout) {
    // A count above zero takes over from the expiry time: 3 gives 4s, by the same doubling as
    // connection errors, although the expiry is 1000s away.
    EXPECT_EQ(expirationTimeout(util::now() + 1000s, 3), 4s);
    EXPECT_EQ(expirationTimeout(std::nullopt, 1), 1s);
    EXPECT_EQ(expirationTimeout(std::nullopt, 40), std::chrono::seconds(std::int64_t(1) << 31));
    // With a count of zero the wait is the time left until expiry, a little under 90s once the
    // clock has moved on.
    const auto ahead = expirationTimeout(util::now() + 90s, 0);
    EXPECT_GE(ahead, 89s);
    EXPECT_LE(ahead, 90s);
    // An expiry in the past asks for an immediate request, not a negative delay, while no expiry
    // at all means never.
    EXPECT_EQ(expirationTimeout(util::now() - 90s, 0), Duration::zero());
    EXPECT_EQ(expirationTimeout(std::nullopt, 0), Duration::max());
    // Too far ahead for nanoseconds: never, not a wrapped negative delay.
    EXPECT_EQ(expirationTimeout(Timestamp::max(), 0), Duration::max());
}
