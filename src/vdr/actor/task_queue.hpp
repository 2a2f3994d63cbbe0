#pragma once

#include <vdr/actor/ring_queue.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/actor/spinning_mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vdr {

// The first-in-first-out queue of one tag in the worker pool. Workers take
// tasks without a lock: tasks sit in a circular block of cells, each with a
// sequence number that says whether it holds the task of the current lap, and
// a worker claims the oldest by advancing the taken count with one swap. A
// schedule writes behind the newest under the scheduling mutex. When the
// block is full, schedules queue behind it in an overflow list, which moves
// into the block as it empties; everything in the block is older than
// everything in the overflow, so the order holds across both.
class TaskQueue {
public:
    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // False once the queue was taken out of its pool: the task stays with
    // the caller, who schedules it to the tag's new queue.
    bool push(Scheduler::Task& task);

    // Whether a task may wait, read without locking: a pass skips queues
    // that have none.
    bool mayHoldTasks() const {
        return back_.load(std::memory_order_relaxed) != front_.load(std::memory_order_relaxed) ||
               overflowSize_.load(std::memory_order_relaxed) != 0;
    }

    // The oldest task, counted as running until finished(); empty when none.
    Scheduler::Task take();
    void finished();

    // Waits until no task waits or runs, then, with schedules held off so
    // that no task slips in, calls takeOut and marks the queue taken out.
    // Does nothing more when another wait took it out first.
    void waitUntilIdle(const std::function<void()>& takeOut);

    // Destroys the tasks that never ran, outside the queue's mutexes. Only
    // while nothing takes from the queue.
    void dropWaiting();

    // Cells in the block; more waiting tasks go to the overflow.
    static constexpr std::size_t kCells = 128;

private:
    struct alignas(64) Cell {
        // Filled for the lap of task number n when it reads n + 1; free for
        // task number n when it reads n.
        std::atomic<std::size_t> sequence{0};
        Scheduler::Task task;
    };

    // Under pushMutex_: moves overflow tasks into free cells, oldest first.
    void drainOverflow();
    bool idleNow() const;

    // The taking side. Tasks ever taken, and tasks taken and not finished.
    alignas(64) std::atomic<std::size_t> front_{0};
    std::atomic<std::int32_t> running_{0};

    // The scheduling side. Tasks ever written to the block.
    alignas(64) SpinningMutex pushMutex_;
    std::atomic<std::size_t> back_{0};
    // Written under pushMutex_, read by workers to know the overflow waits.
    std::atomic<std::size_t> overflowSize_{0};
    bool removed_ = false;
    RingQueue<Scheduler::Task> overflow_;

    // Only for waitUntilIdle: its callers and the worker that makes the
    // queue idle meet here.
    alignas(64) std::mutex idleMutex_;
    std::condition_variable idle_;
    std::atomic<std::int32_t> waiters_{0};

    std::unique_ptr<Cell[]> cells_;
};

}  // namespace vdr
