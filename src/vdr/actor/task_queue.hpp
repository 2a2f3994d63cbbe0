#pragma once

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

// The first-in-first-out queue of one tag in the worker pool. Scheduling
// threads and workers lock different sides of it, so that a schedule never
// waits for a worker taking a task, nor the other way round: tasks sit in a
// circular block, the scheduling side writes behind the newest and the taking
// side reads the oldest, and the two sides' counts of tasks pushed and taken
// tell each side which slots are its own. Each side only writes its own count. Only growing the
// block and taking the queue out of the pool hold both sides.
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
        return back_.load(std::memory_order_relaxed) != front_.load(std::memory_order_relaxed);
    }

    // The oldest task, counted as running until finished(); empty when none.
    Scheduler::Task take();
    void finished();

    // Waits until no task waits or runs, then, with both sides held so that
    // no task slips in, calls takeOut and marks the queue taken out. Does
    // nothing more when another wait took it out first.
    void waitUntilIdle(const std::function<void()>& takeOut);

    // Destroys the tasks that never ran, outside both sides' mutexes.
    void dropWaiting();

private:
    void grow(std::size_t back);
    void resize(std::size_t capacity);
    bool idleNow() const;
    Scheduler::Task& slot(std::size_t index) { return slots_[index & (capacity_ - 1)]; }

    // Tasks taken and not finished.
    alignas(64) std::atomic<std::int32_t> running_{0};
    // waitUntilIdle callers inside the idle wait: a worker that finishes the
    // last running task takes the taking side to notify only when there is one.
    std::atomic<std::int32_t> waiters_{0};

    // The scheduling side. Tasks ever pushed: the next one goes to that slot.
    // Written by this side only, so it hands a slot over with a plain store.
    alignas(64) SpinningMutex pushMutex_;
    std::atomic<std::size_t> back_{0};
    // The taking side's count as this side last read it.
    std::size_t knownFront_ = 0;
    // Set with both sides held; read under either.
    bool removed_ = false;

    // The taking side. Tasks ever taken: the oldest waits in that slot.
    alignas(64) SpinningMutex takeMutex_;
    std::atomic<std::size_t> front_{0};
    std::condition_variable_any idle_;

    // Replaced only with both sides held.
    alignas(64) std::unique_ptr<Scheduler::Task[]> slots_;
    std::size_t capacity_ = 0;
};

}  // namespace vdr
