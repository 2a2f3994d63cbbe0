#pragma once

#include <vdr/actor/spinning_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <thread>

namespace vdr {

// A SpinningMutex that its holder may lock again. It takes 16 bytes where
// std::recursive_mutex takes 40, so that a mailbox keeps everything a
// receive touches in one cache line.
class RecursiveSpinningMutex {
public:
    RecursiveSpinningMutex() = default;
    RecursiveSpinningMutex(const RecursiveSpinningMutex&) = delete;
    RecursiveSpinningMutex& operator=(const RecursiveSpinningMutex&) = delete;

    void lock() {
        const auto self = std::this_thread::get_id();
        // Only this thread ever stores its own id, so a stale read is never it.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            mutex_.unlock();
        }
    }

private:
    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "a lock may not take a lock");
    SpinningMutex mutex_;
    // Written under mutex_ only.
    std::uint32_t depth_ = 0;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace vdr
