#include "support/instrumented_time.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Suites start child programs (the example tools, hosts that must end) from the
// main thread and then go on starting threads and handing work to them. Under
// ThreadSanitizer the sanitizer must still follow that thread afterwards: a
// handover it cannot see is reported as a race (the process exits failing),
// and a thread started after a child it took for a fork ends the process.
TEST(ChildProcess, TheStartingThreadStillHandsOverWorkAndStartsThreadsAfterwards) {
    if (!vdr::test::underThreadSanitizer) {
        GTEST_SKIP() << "checks what ThreadSanitizer follows; run in the VELDRA_TSAN build";
    }
    int handedOver = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    std::thread waiting([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
        handedOver += 1;
    });
    handedOver = 1;  // before the child, for the thread that already waits

    QProcess child;
    child.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    {
        std::lock_guard lock(mutex);
        ready = true;
    }
    changed.notify_one();
    waiting.join();

    std::thread started([&] { handedOver += 1; });
    started.join();
    EXPECT_EQ(handedOver, 3);
}
