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

// The first-in-first-out queue of one tag in the worker pool, without a lock
// in the common case: tasks sit in a circular block of cells, each with a
// sequence number that says for which task's lap it is free or filled; a
// schedule claims the cell behind the newest, and a worker the oldest, with
// one swap of a count each. When the block is full, schedules queue behind it
// in an overflow list under a mutex, which moves into the block as it
// empties; everything in the block is older than everything in the overflow,
// so the order holds across both.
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
        return (back_.load(std::memory_order_relaxed) & ~kRemoved) != front_.load(std::memory_order_relaxed) ||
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
    // Set in the count of claimed cells once the queue is taken out.
    static constexpr std::size_t kRemoved = std::size_t(1) << (sizeof(std::size_t) * 8 - 1);

    struct alignas(64) Cell {
        // Filled for the lap of task number n when it reads n + 1; free for
        // task number n when it reads n.
        std::atomic<std::size_t> sequence{0};
        Scheduler::Task task;
    };

    enum class Placed { Done, Full, Removed };
    // Writes the task behind the newest, unless the block is full or the
    // queue was taken out.
    Placed place(Scheduler::Task& task);
    // Under pushMutex_: moves overflow tasks into free cells, oldest first.
    void drainOverflow();
    bool idleNow() const;

    // The taking side. Tasks ever taken, and tasks taken and not finished.
    alignas(64) std::atomic<std::size_t> front_{0};
    std::atomic<std::int32_t> running_{0};

    // The scheduling side. Cells ever claimed for a task, and the top bit
    // once the queue was taken out.
    alignas(64) std::atomic<std::size_t> back_{0};
    // Written under pushMutex_, read by schedules and workers to know that
    // the overflow holds tasks.
    std::atomic<std::size_t> overflowSize_{0};

    // Only for the overflow and for taking the queue out.
    alignas(64) SpinningMutex pushMutex_;
    RingQueue<Scheduler::Task> overflow_;

    // Only for waitUntilIdle: its callers and the worker that makes the
    // queue idle meet here.
    alignas(64) std::mutex idleMutex_;
    std::condition_variable idle_;
    std::atomic<std::int32_t> waiters_{0};

    std::unique_ptr<Cell[]> cells_;
};

}  // namespace vdr
