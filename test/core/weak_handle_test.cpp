/*
 * Checks that a weak handle stops giving access to its owner once the owner's factory is gone, and
 * that dropping the factory waits for a lock still held on another thread. A handle comes from the
 * factory, and lock() on it yields either a usable or an empty lock. The later tests cover unique
 * ids drawn from several threads, and callbacks that schedule their task once on the scheduler or
 * run loop that made them.
 */
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/unique_id.hpp>
#include <vdr/util/weak_handle.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {
struct Owner {
    int value = 7;
    // Held in an optional so that a test can end the handles with reset() while the Owner itself
    // is still alive.
    std::optional<WeakHandleFactory<Owner>> factory{std::in_place, this};
};
}  // namespace

TEST(WeakHandle, GoneOwnerGivesEmptyLock) {
    WeakHandle<Owner> handle;
    EXPECT_TRUE(handle.expired());
    EXPECT_FALSE(handle.lock());
    {
        Owner owner;
        handle = owner.factory->weakHandle();
        EXPECT_FALSE(handle.expired());
        EXPECT_EQ(handle.get(), &owner);
        auto lock = handle.lock();
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->value, 7);
    }
    EXPECT_TRUE(handle.expired());
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_FALSE(handle.lock());
}

TEST(WeakHandle, InvalidationWaitsForALockOnAnotherThread) {
    Owner owner;
    auto handle = owner.factory->weakHandle();
    std::atomic<bool> locked{false}, release{false}, invalidated{false};
    std::thread holder([&] {
        auto lock = handle.lock();
        ASSERT_TRUE(lock);
        locked = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    while (!locked)
        std::this_thread::sleep_for(1ms);
    std::thread destroyer([&] {
        owner.factory.reset();
        invalidated = true;
    });
    // Gives the destroyer time to reach reset(). If that thread starts late, invalidated is still
    // false, so a slow machine cannot make the next check fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(invalidated) << "invalidation returned while a lock was held";
    release = true;
    holder.join();
    destroyer.join();
    EXPECT_TRUE(invalidated);
    EXPECT_FALSE(handle.lock());
    EXPECT_TRUE(handle.expired());
}

TEST(WeakHandle, ConcurrentLocksAndInvalidationNeverOverlap) {
    for (int round = 0; round < 20; ++round) {
        auto owner = std::make_unique<Owner>();
        auto handle = owner->factory->weakHandle();
        // Set after reset() has returned, so a reader that holds a lock and sees true has got past
        // the invalidation, and is counted.
        std::atomic<bool> destroyed{false};
        std::atomic<int> lockedAfterDestroy{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                for (int n = 0; n < 2000; ++n) {
                    if (auto lock = handle.lock()) {
                        if (destroyed)
                            ++lockedAfterDestroy;
                    }
                }
            });
        }
        owner->factory.reset();
        destroyed = true;
        // Readers may still be looping here. They touch just the handle and the two atomics, which
        // outlive them because the join comes before the end of the round.
        owner.reset();
        for (auto& t : readers)
            t.join();
        EXPECT_EQ(lockedAfterDestroy, 0);
    }
}

TEST(UniqueId, NeverZeroNeverRepeated) {
    const auto first = util::nextUniqueId();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(util::nextUniqueId(), first + 1);
    std::vector<std::vector<std::uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& ids : seen) {
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i)
                ids.push_back(util::nextUniqueId());
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::uint64_t> all;
    for (const auto& ids : seen)
        all.insert(ids.begin(), ids.end());
    // Four threads with 1000 ids apiece: a repeated id would collapse in the set and leave fewer
    // than 4000.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.count(0), 0u);
}

TEST(ScheduledCallback, SchedulesItsTaskOnceAndNothingAfterTheSchedulerIsGone) {
    std::atomic<int> runs{0};
    Scheduler::Task callback;
    {
        WorkerPoolScheduler pool(1);
        callback = pool.makeScheduledCallback([&] { ++runs; });
        callback();
        callback();
        pool.waitForEmpty(0);
        EXPECT_EQ(runs, 1);

        // Left uncalled while the pool lives, so its single use is still unspent. The unchanged
        // count at the end then comes from the pool being gone, not from an earlier run.
        Scheduler::Task late = pool.makeScheduledCallback([&] { ++runs; });
        callback = std::move(late);
    }
    callback();  // the pool is gone: nothing happens, nothing fails
    EXPECT_EQ(runs, 1);
}

TEST(ScheduledCallback, RunsOnTheRunLoopThatMadeIt) {
    util::RunLoop loop(util::RunLoop::Type::New);
    int runs = 0;
    auto callback = loop.makeScheduledCallback([&] { ++runs; });
    std::thread other([&] {
        callback();
        callback();
    });
    // Both calls are made before the loop is drained, so a second scheduled task would show up as
    // runs == 2.
    other.join();
    loop.waitForEmpty();
    EXPECT_EQ(runs, 1);
}
