#include <vdr/actor/task_queue.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

TEST(TaskQueue, OneSideSchedulesWhileTheOtherTakesInOrderThroughGrowthAndShrinking) {
    // Bursts larger than the kept block make it grow, and shrink once empty.
    const std::vector<int> bursts = {1, 15, 16, 17, 300, 5000, 3, 2048};
    TaskQueue queue;
    std::vector<int> ran;
    int total = 0;
    for (int burst : bursts)
        total += burst;
    std::atomic<int> scheduled{0};
    std::thread scheduler([&] {
        int next = 0;
        for (int burst : bursts) {
            for (int i = 0; i < burst; ++i, ++next) {
                Scheduler::Task task = [&ran, next] { ran.push_back(next); };
                ASSERT_TRUE(queue.push(task));
                EXPECT_FALSE(task) << "a pushed task is moved into the queue";
            }
            scheduled = next;
            // Lets the taking side empty the queue between some bursts.
            if (burst % 2 == 1)
                std::this_thread::sleep_for(2ms);
        }
    });
    while (static_cast<int>(ran.size()) < total) {
        // Read before taking: everything was pushed before this take, so an empty take means a lost task.
        const bool allScheduled = scheduled == total;
        if (auto task = queue.take()) {
            task();
            queue.finished();
        } else if (allScheduled) {
            ADD_FAILURE() << "a scheduled task is missing";
            break;
        }
    }
    scheduler.join();
    ASSERT_EQ(static_cast<int>(ran.size()), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(ran[i], i);
    EXPECT_FALSE(queue.mayHoldTasks());
    EXPECT_FALSE(queue.take());
}

TEST(TaskQueue, WaitUntilIdleWaitsForTheRunningTaskThenRefusesSchedules) {
    TaskQueue queue;
    std::atomic<bool> release{false}, finished{false};
    Scheduler::Task blocker = [&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    ASSERT_TRUE(queue.push(blocker));
    auto running = queue.take();
    ASSERT_TRUE(running);
    int takenOut = 0;
    std::thread waiter([&] {
        queue.waitUntilIdle([&] { ++takenOut; });
        finished = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(finished) << "a task still runs";
    release = true;
    running();
    queue.finished();
    waiter.join();
    EXPECT_EQ(takenOut, 1);
    Scheduler::Task late = [] {};
    EXPECT_FALSE(queue.push(late));
    EXPECT_TRUE(late) << "a refused task stays with the caller";
    // A second wait finds it taken out already.
    queue.waitUntilIdle([&] { ++takenOut; });
    EXPECT_EQ(takenOut, 1);
}

TEST(TaskQueue, DropWaitingDestroysTasksThatNeverRan) {
    TaskQueue queue;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    for (int i = 0; i < 40; ++i) {
        Scheduler::Task task = [token] {};
        ASSERT_TRUE(queue.push(task));
    }
    token.reset();
    EXPECT_FALSE(watch.expired());
    queue.dropWaiting();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(queue.take());
}

TEST(TaskQueue, SchedulesThatKeepMeetingAFullBlockLoseNothing) {
    // The taking side frees slots while the scheduling side decides whether
    // the block must grow: no schedule may then write over a waiting task.
    TaskQueue queue;
    constexpr int kTasks = 60000;
    std::vector<int> ran;
    ran.reserve(kTasks);
    std::thread scheduler([&] {
        for (int i = 0; i < kTasks; ++i) {
            Scheduler::Task task = [&ran, i] { ran.push_back(i); };
            ASSERT_TRUE(queue.push(task));
        }
    });
    int idle = 0;
    while (static_cast<int>(ran.size()) < kTasks && idle < 1000000) {
        if (auto task = queue.take()) {
            task();
            queue.finished();
            idle = 0;
        } else {
            ++idle;
            std::this_thread::yield();
        }
    }
    scheduler.join();
    while (auto task = queue.take()) {
        task();
        queue.finished();
    }
    ASSERT_EQ(static_cast<int>(ran.size()), kTasks);
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(ran[i], i);
}

namespace {
// The last index of each scheduler that the calling worker ran.
thread_local std::vector<int>* lastSeen = nullptr;
}  // namespace

TEST(TaskQueue, WorkersTakingAtOnceRunEveryTaskOnceAndEachSeesThemInOrder) {
    // Three schedulers push bursts past the block's cells, so that tasks move
    // through the overflow, while four workers take at once. Each task runs
    // once; and since tasks leave in the order pushed, every worker meets
    // each scheduler's tasks in rising order.
    static constexpr int kSchedulers = 3, kWorkers = 4, kPerScheduler = 20000;
    TaskQueue queue;
    std::vector<std::atomic<int>> runs(kSchedulers * kPerScheduler);
    std::atomic<int> outOfOrder{0}, finishedSchedulers{0};
    std::vector<std::thread> schedulers;
    for (int s = 0; s < kSchedulers; ++s) {
        schedulers.emplace_back([&, s] {
            for (int i = 0; i < kPerScheduler; ++i) {
                Scheduler::Task task = [&runs, &outOfOrder, s, i] {
                    ++runs[s * kPerScheduler + i];
                    if ((*lastSeen)[s] >= i)
                        ++outOfOrder;
                    (*lastSeen)[s] = i;
                };
                ASSERT_TRUE(queue.push(task));
                // Bursts of a few hundred, then a pause that lets the block empty.
                if (i % 700 == 699)
                    std::this_thread::sleep_for(1ms);
            }
            ++finishedSchedulers;
        });
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            std::vector<int> last(kSchedulers, -1);
            lastSeen = &last;
            while (true) {
                // Read before taking: with every schedule done, an empty take means the queue is drained.
                const bool allScheduled = finishedSchedulers == kSchedulers;
                Scheduler::Task task = queue.take();
                if (!task) {
                    if (allScheduled)
                        return;
                    std::this_thread::yield();
                    continue;
                }
                task();
                queue.finished();
            }
        });
    }
    for (auto& t : schedulers)
        t.join();
    for (auto& t : workers)
        t.join();
    int missing = 0, repeated = 0;
    for (const auto& count : runs) {
        missing += count == 0;
        repeated += count > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_FALSE(queue.mayHoldTasks());
}
