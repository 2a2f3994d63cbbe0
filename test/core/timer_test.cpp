/*
 * Runs one-shot timers on the Qt event loop for a short window and counts how often they fire, for
 * timeouts that are huge, zero or negative.
 */
#include <vdr/util/timer.hpp>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The zero repeat interval makes the timer fire once at most. Events must be pumped here, since
// the callback runs only from the event loop.
int firesWithin(vdr::util::Timer::Duration timeout, std::chrono::milliseconds window) {
    int fired = 0;
    vdr::util::Timer timer;
    timer.start(timeout, vdr::util::Timer::Duration::zero(), [&] { ++fired; });
    QDeadlineTimer deadline(window);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return fired;
}

}  // namespace

TEST(Timer, TimeoutsBeyondQtsIntRangeDoNotWrapIntoEarlyFires) {
    // 2^31 s and 2^32 ms are multiples of 2^32 ms: truncated to int they become 0.
    EXPECT_EQ(firesWithin(std::chrono::seconds(std::int64_t(1) << 31), 60ms), 0);
    EXPECT_EQ(firesWithin(std::chrono::milliseconds(std::int64_t(1) << 32), 60ms), 0);
    // 30 days are 2,592,000,000 ms, above the int maximum of 2,147,483,647.
    EXPECT_EQ(firesWithin(std::chrono::hours(24 * 30), 60ms), 0);
    EXPECT_EQ(firesWithin(vdr::util::Timer::Duration::max(), 60ms), 0);
}

TEST(Timer, PastTimeoutsFireAtOnce) {
    EXPECT_EQ(firesWithin(-5s, 60ms), 1);
    EXPECT_EQ(firesWithin(0ms, 60ms), 1);
    EXPECT_EQ(firesWithin(20ms, 200ms), 1);
}
