/*
 * Checks that both mutexes admit one thread at a time and wake waiters that went to sleep, and
 * that the recursive one opens to others only after its last unlock. expectExclusion puts the same
 * load on either type; the remaining tests fix the order of events with join or a short sleep,
 * then look at what the second thread managed to do.
 */
#include <vdr/actor/recursive_spinning_mutex.hpp>
#include <vdr/actor/spinning_mutex.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// Threads add to a plain counter under the mutex, some holding it long
// enough that the others give up spinning and sleep: a lost wake-up hangs,
// and a gap in the exclusion loses additions.
template <typename Mutex>
void expectExclusion(int threads, int rounds, std::chrono::microseconds held) {
    Mutex mutex;
    long counter = 0;
    std::atomic<int> inside{0}, overlapped{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                std::lock_guard lock(mutex);
                if (++inside > 1)
                    ++overlapped;
                ++counter;
                // Thread 0 alone sleeps, in rounds 0, 64, 128 and so on, so 2000 rounds at 1000us
                // hold the mutex for at least 32 ms in total.
                if (t == 0 && i % 64 == 0)
                    std::this_thread::sleep_for(held);
                // Still under the guard, so the next holder starts from zero.
                --inside;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(overlapped, 0);
    EXPECT_EQ(counter, long(threads) * rounds);
}

}  // namespace

TEST(SpinningMutex, ExcludesAndWakesSleepersUnderContention) {
    struct Case {
        int threads, rounds;
        std::chrono::microseconds held;
    };
    for (const Case& c : {Case{4, 20000, 0us}, Case{8, 3000, 200us}, Case{2, 2000, 1000us}}) {
        SCOPED_TRACE(c.threads);
        expectExclusion<SpinningMutex>(c.threads, c.rounds, c.held);
        expectExclusion<RecursiveSpinningMutex>(c.threads, c.rounds, c.held);
    }
}

TEST(SpinningMutex, TryLockFailsWhileHeldElsewhere) {
    SpinningMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    // Starts as true, so the check below holds only if the other thread's try_lock was refused.
    bool taken = true;
    std::thread other([&] { taken = mutex.try_lock(); });
    other.join();
    EXPECT_FALSE(taken);
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(RecursiveSpinningMutex, ItsHolderLocksAgainAndOthersWaitForTheLastUnlock) {
    RecursiveSpinningMutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        std::lock_guard lock(mutex);
        entered = true;
    });
    mutex.unlock();
    // Time for the other thread to reach its lock; a slow start cannot make the check fail.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered) << "one unlock of two let another thread in";
    mutex.unlock();
    other.join();
    EXPECT_TRUE(entered);
}
