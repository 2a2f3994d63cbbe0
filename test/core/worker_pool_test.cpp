#include <vdr/actor/worker_pool_scheduler.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// Holds a worker inside a task until released.
struct Gate {
    std::atomic<bool> entered{false}, open{false};
    Scheduler::Task blocker() {
        return [this] {
            entered = true;
            while (!open)
                std::this_thread::sleep_for(1ms);
        };
    }
    void waitEntered() {
        while (!entered)
            std::this_thread::sleep_for(1ms);
    }
};

struct Order {
    std::mutex mutex;
    std::vector<std::string> names;
    Scheduler::Task add(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            names.push_back(name);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return names;
    }
};

std::uint64_t ownTag(const std::shared_ptr<Scheduler>& pool) {
    return dynamic_cast<WorkerPoolScheduler&>(*pool).ownTag();
}

}  // namespace

TEST(WorkerPool, TagsAreServedOneTaskPerPass) {
    WorkerPoolScheduler pool(1);
    Gate gate;
    Order order;
    const std::uint64_t T = 1001, U = 1002;
    pool.schedule(gate.blocker());
    gate.waitEntered();
    pool.schedule(T, order.add("A"));
    pool.schedule(T, order.add("B"));
    pool.schedule(U, order.add("C"));
    gate.open = true;
    pool.waitForEmpty(T);
    pool.waitForEmpty(U);
    EXPECT_EQ(order.get(), (std::vector<std::string>{"A", "C", "B"}));
}

TEST(WorkerPool, TasksScheduledInABurstRunOnAllWorkersAtOnce) {
    // Each task waits until all of them run: one worker left asleep while
    // the others are busy would make the burst wait out the deadline.
    WorkerPoolScheduler pool(4);
    for (const bool oneTag : {true, false}) {
        std::atomic<int> started{0}, together{0};
        for (int i = 0; i < 4; ++i) {
            pool.schedule(oneTag ? 7 : std::uint64_t(70 + i), [&] {
                ++started;
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                while (started < 4 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (started == 4)
                    ++together;
            });
        }
        for (int i = 0; i < 4; ++i)
            pool.waitForEmpty(oneTag ? 7 : std::uint64_t(70 + i));
        EXPECT_EQ(together, 4) << (oneTag ? "one tag" : "four tags");
    }
}

TEST(WorkerPool, WaitForEmptyFromOutsideWaitsForTheTag) {
    WorkerPoolScheduler pool(4);
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        pool.schedule([&] {
            std::this_thread::sleep_for(2ms);
            ++done;
        });
    }
    pool.waitForEmpty(0);  // 0 is the pool's own tag
    EXPECT_EQ(done, 20);

    std::atomic<int> tagged{0};
    for (int i = 0; i < 10; ++i) {
        pool.schedule(77, [&] {
            std::this_thread::sleep_for(3ms);
            ++tagged;
        });
    }
    pool.waitForEmpty(77);
    EXPECT_EQ(tagged, 10);
    pool.waitForEmpty(999999);  // a tag never used returns at once
}

TEST(WorkerPool, WaitForEmptyOnItsOwnWorkerReturnsAtOnce) {
    WorkerPoolScheduler pool(1);
    std::atomic<bool> returned{false};
    pool.schedule([&] {
        // The queue is busy with this very task; waiting here could never end.
        pool.waitForEmpty(0);
        returned = true;
    });
    pool.waitForEmpty(0);
    EXPECT_TRUE(returned);
}

TEST(WorkerPool, ATagQueueIsMadeAfreshAfterWaitForEmpty) {
    WorkerPoolScheduler pool(2);
    std::atomic<int> runs{0};
    pool.schedule(5, [&] { ++runs; });
    pool.waitForEmpty(5);
    pool.schedule(5, [&] { ++runs; });
    pool.waitForEmpty(5);
    EXPECT_EQ(runs, 2);
}

TEST(WorkerPool, ScheduleRacingWaitForEmptyIsNeverLost) {
    // A schedule that meets a queue just removed by waitForEmpty must go to a
    // fresh queue, not to the detached one.
    WorkerPoolScheduler pool(4);
    std::atomic<int> runs{0};
    std::atomic<bool> stop{false};
    const int tasks = 20000;
    std::thread waiter([&] {
        while (!stop)
            pool.waitForEmpty(9);
    });
    std::thread producer([&] {
        for (int i = 0; i < tasks; ++i)
            pool.schedule(9, [&] { ++runs; });
    });
    producer.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runs < tasks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    stop = true;
    waiter.join();
    EXPECT_EQ(runs, tasks);
}

TEST(WorkerPool, RenderJobsRunOnlyOnTheCallingThread) {
    WorkerPoolScheduler pool(2);
    std::vector<std::thread::id> ranOn;
    std::vector<int> order;
    pool.queueRenderJob(3, [&] {
        ranOn.push_back(std::this_thread::get_id());
        order.push_back(1);
    });
    pool.queueRenderJob(3, [&] { order.push_back(2); });
    pool.queueRenderJob(0, [&] { order.push_back(100); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(order.empty()) << "workers never run render jobs";
    pool.runRenderJobs(3, false);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    pool.queueRenderJob(3, [&] { order.push_back(3); });
    pool.runRenderJobs(3, true);
    pool.runRenderJobs(3, false);  // the queue is gone; nothing left
    pool.runRenderJobs(0, false);  // 0 is an ordinary render tag
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 100}));
}

TEST(WorkerPool, EmptyTaskIsIgnored) {
    WorkerPoolScheduler pool(1);
    pool.schedule(4, Scheduler::Task());
    pool.schedule(Scheduler::Task());
    std::atomic<bool> ran{false};
    pool.schedule(4, [&] { ran = true; });
    pool.waitForEmpty(4);
    EXPECT_TRUE(ran);
}

TEST(WorkerPool, AnExceptionInATaskIsContained) {
    test::LogCapture log;
    WorkerPoolScheduler pool(1);
    std::atomic<int> after{0};
    pool.schedule(6, [] { throw std::runtime_error("task failed"); });
    pool.schedule(6, [] { throw 3; });
    pool.schedule(6, [&] { ++after; });
    pool.waitForEmpty(6);  // running went back to 0 despite the throws
    EXPECT_EQ(after, 1);
    // Errors are written on the throwing thread, before the task counts as done.
    EXPECT_TRUE(log.contains("Uncaught exception in a worker task: task failed"));
    EXPECT_TRUE(log.contains("Uncaught exception in a worker task: Unknown exception type"));
}

TEST(WorkerPool, DestructionDropsQueuedTasksUnrun) {
    auto pool = std::make_unique<WorkerPoolScheduler>(1);
    Gate gate;
    auto tracker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = tracker;
    std::atomic<int> ran{0};
    pool->schedule(gate.blocker());
    gate.waitEntered();
    for (int i = 0; i < 5; ++i) {
        pool->schedule([&ran, tracker] { ++ran; });
    }
    tracker.reset();
    const auto handle = pool->weakHandle();
    std::thread destroyer([&] { pool.reset(); });
    // The handle expires once the destruction has stopped the workers taking tasks.
    while (!handle.expired())
        std::this_thread::sleep_for(1ms);
    gate.open = true;
    destroyer.join();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(watch.expired()) << "queued tasks are destroyed with the pool";
}

TEST(WorkerPool, WeakHandleExpiresWithThePool) {
    WeakHandle<Scheduler> handle;
    {
        WorkerPoolScheduler pool(1);
        handle = pool.weakHandle();
        EXPECT_EQ(handle.get(), &pool);
    }
    EXPECT_TRUE(handle.expired());
}

TEST(WorkerPool, APoolReleasedByItsOwnTaskShutsDownCleanly) {
    std::atomic<bool> finished{false};
    {
        auto pool = std::make_shared<WorkerPoolScheduler>(2);
        auto* raw = pool.get();
        raw->schedule([held = std::move(pool), &finished]() mutable {
            held.reset();  // the last holder: the pool is destroyed on its own worker
            finished = true;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(finished);
}

TEST(SharedPools, BackgroundIsSharedWhileHeldAndMadeAnewAfter) {
    std::uint64_t firstTag;
    {
        auto a = Scheduler::background();
        auto b = Scheduler::background();
        EXPECT_EQ(a, b);
        firstTag = ownTag(a);
        // Four workers: four tasks can run at once.
        std::atomic<int> inside{0};
        std::atomic<int> peak{0};
        for (int i = 0; i < 4; ++i) {
            a->schedule([&] {
                const int now = ++inside;
                int seen = peak;
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                const auto until = std::chrono::steady_clock::now() + 2s;
                while (peak < 4 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                --inside;
            });
        }
        a->waitForEmpty(0);
        EXPECT_EQ(peak, 4);
    }
    auto c = Scheduler::background();
    EXPECT_NE(ownTag(c), firstTag);
}

TEST(SharedPools, SequencedHandsOutTenPoolsRoundRobin) {
    std::vector<std::shared_ptr<Scheduler>> pools;
    for (int i = 0; i < 11; ++i)
        pools.push_back(Scheduler::sequenced());
    std::set<Scheduler*> distinct;
    for (int i = 0; i < 10; ++i)
        distinct.insert(pools[i].get());
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(pools[0], pools[10]);

    // The slots come round in one fixed cycle of ten: call i + 10 meets the
    // slot of call i. A slot whose pool was let go gets a new pool at its own
    // turn, and the others keep theirs.
    // (The logger may hold one of them; the one let go has no other holder.)
    int k = 1;
    while (k < 10 && pools[k].use_count() != 1)
        ++k;
    ASSERT_LT(k, 10);
    const std::uint64_t releasedTag = ownTag(pools[k]);
    std::weak_ptr<Scheduler> released = pools[k];
    pools[k].reset();
    ASSERT_TRUE(released.expired());
    for (int i = 11; i < 30; ++i)
        pools.push_back(Scheduler::sequenced());
    for (int i = 10; i < 30; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pools[i], pools[i % 10 == k ? 10 + k : i % 10]);
    }
    EXPECT_NE(ownTag(pools[10 + k]), releasedTag);
    // Each is a single worker: tasks run strictly one at a time, in order.
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 50; ++i) {
        pools[3]->schedule([&, i] {
            if (++inside > 1)
                overlapped = true;
            order.push_back(i);
            --inside;
        });
    }
    pools[3]->waitForEmpty(0);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}
