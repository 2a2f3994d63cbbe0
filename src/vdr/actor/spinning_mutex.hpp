#pragma once

#include <vdr/actor/cpu_relax.hpp>

#include <atomic>
#include <cstdint>

namespace vdr {

// A mutex for sections of a few instructions that many threads pass through:
// a thread that finds it held spins for a moment before it sleeps, and an
// unlock makes a wake-up call only when a thread may sleep. A plain mutex
// sleeps at once, so that with four threads on one queue most of their time
// went into sleeping and waking. Not recursive; not for long sections.
class SpinningMutex {
public:
    SpinningMutex() = default;
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() {
        if (!try_lock())
            lockContended();
    }

    bool try_lock() {
        std::int32_t expected = kFree;
        return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kSleepers)
            state_.notify_one();
    }

    // Spins before sleeping; one spin is a pause instruction and a read.
    static constexpr int kSpins = 128;

private:
    static constexpr std::int32_t kFree = 0;
    static constexpr std::int32_t kHeld = 1;
    // Held, and a thread may be asleep waiting for it.
    static constexpr std::int32_t kSleepers = 2;

    void lockContended() {
        for (int i = 0; i < kSpins; ++i) {
            cpuRelax();
            // Read first: a failing swap would take the line from the holder.
            const std::int32_t seen = state_.load(std::memory_order_relaxed);
            if (seen == kSleepers)
                break;
            if (seen == kFree && try_lock())
                return;
        }
        // Whoever leaves the sleeping state set wakes one sleeper on unlock;
        // a thread that got the lock this way keeps it set, since others may
        // still sleep.
        while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree)
            state_.wait(kSleepers, std::memory_order_relaxed);
    }

    std::atomic<std::int32_t> state_{kFree};
};

}  // namespace vdr
