#include <vdr/actor/task_queue.hpp>

#include <vdr/actor/cpu_relax.hpp>

#include <utility>
#include <vector>

namespace vdr {

namespace {
static_assert((TaskQueue::kCells & (TaskQueue::kCells - 1)) == 0, "cells are found by masking the count");
constexpr std::size_t kMask = TaskQueue::kCells - 1;
}  // namespace

TaskQueue::TaskQueue() : cells_(std::make_unique<Cell[]>(kCells)) {
    for (std::size_t i = 0; i < kCells; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
}

TaskQueue::~TaskQueue() = default;

TaskQueue::Placed TaskQueue::place(Scheduler::Task& task) {
    std::size_t back = back_.load(std::memory_order_relaxed);
    while (true) {
        if (back & kRemoved)
            return Placed::Removed;
        Cell& cell = cells_[back & kMask];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::ptrdiff_t>(sequence - back);
        if (lead == 0) {
            // Claims the cell; a schedule that loses the swap reads the new
            // count and tries the cell after.
            if (back_.compare_exchange_weak(back, back + 1)) {
                cell.task = std::move(task);
                // Hands the cell to the workers.
                cell.sequence.store(back + 1, std::memory_order_release);
                return Placed::Done;
            }
        } else if (lead < 0) {
            // The cell still holds the task of the lap before, or a worker
            // is moving it out.
            return Placed::Full;
        } else {
            // Another schedule claimed this one since the count was read.
            back = back_.load(std::memory_order_relaxed);
        }
    }
}

void TaskQueue::drainOverflow() {
    // Never taken out meanwhile: that needs the overflow empty and the mutex.
    while (!overflow_.empty() && place(overflow_.front()) == Placed::Done)
        overflow_.take_front();
    overflowSize_.store(overflow_.size(), std::memory_order_release);
}

bool TaskQueue::push(Scheduler::Task& task) {
    // While tasks wait in the overflow, a new one goes behind them.
    if (overflowSize_.load(std::memory_order_acquire) == 0) {
        const Placed placed = place(task);
        if (placed != Placed::Full)
            return placed == Placed::Done;
    }
    std::lock_guard lock(pushMutex_);
    drainOverflow();
    if (overflow_.empty()) {
        const Placed placed = place(task);
        if (placed != Placed::Full)
            return placed == Placed::Done;
    }
    // Taking the queue out holds the mutex and finds the overflow empty, so
    // it either came before (and shows) or comes after and sees this task.
    if (back_.load() & kRemoved)
        return false;
    overflow_.push_back(std::move(task));
    overflowSize_.store(overflow_.size(), std::memory_order_release);
    return true;
}

Scheduler::Task TaskQueue::take() {
    // Running is raised before the task leaves the queue, so that a wait
    // never sees it in neither.
    running_.fetch_add(1);
    std::size_t front = front_.load(std::memory_order_relaxed);
    while (true) {
        Cell& cell = cells_[front & kMask];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::ptrdiff_t>(sequence - (front + 1));
        if (lead == 0) {
            // Claims the task; a worker that loses the swap reads the new
            // count and tries the cell after.
            if (front_.compare_exchange_weak(front, front + 1, std::memory_order_relaxed)) {
                Scheduler::Task task = std::move(cell.task);
                cell.task = nullptr;
                // Frees the cell for the task one lap later.
                cell.sequence.store(front + kCells, std::memory_order_release);
                return task;
            }
        } else if (lead > 0) {
            // Another worker claimed this one since the count was read.
            front = front_.load(std::memory_order_relaxed);
        } else if (overflowSize_.load(std::memory_order_acquire) != 0) {
            // The block is empty and tasks wait behind it.
            {
                std::lock_guard lock(pushMutex_);
                drainOverflow();
            }
            cpuRelax();
            front = front_.load(std::memory_order_relaxed);
        } else {
            finished();
            return {};
        }
    }
}

void TaskQueue::finished() {
    if (running_.fetch_sub(1) == 1 && waiters_ > 0) {
        std::lock_guard lock(idleMutex_);
        if (idleNow())
            idle_.notify_all();
    }
}

bool TaskQueue::idleNow() const {
    return running_ == 0 && front_.load() == (back_.load() & ~kRemoved) && overflowSize_.load() == 0;
}

void TaskQueue::waitUntilIdle(const std::function<void()>& takeOut) {
    std::unique_lock idle(idleMutex_);
    ++waiters_;
    while (true) {
        idle_.wait(idle, [&] { return idleNow(); });
        // Marks the count as taken out only if no schedule claimed a cell
        // since the queue looked idle: every later schedule then fails. The
        // mutex holds off the overflow, so it stays empty.
        std::lock_guard push(pushMutex_);
        std::size_t back = back_.load();
        if (back & kRemoved) {
            // Another wait took it out first.
            --waiters_;
            return;
        }
        if (running_ == 0 && overflow_.empty() && front_.load() == back &&
            back_.compare_exchange_strong(back, back | kRemoved)) {
            --waiters_;
            takeOut();
            return;
        }
    }
}

void TaskQueue::dropWaiting() {
    std::vector<Scheduler::Task> unrun;
    {
        std::lock_guard push(pushMutex_);
        std::size_t front = front_.load();
        const std::size_t back = back_.load() & ~kRemoved;
        for (; front != back; ++front) {
            Cell& cell = cells_[front & kMask];
            unrun.push_back(std::move(cell.task));
            cell.task = nullptr;
            cell.sequence.store(front + kCells);
        }
        front_.store(front);
        while (!overflow_.empty())
            unrun.push_back(overflow_.take_front());
        overflowSize_.store(0);
    }
}

}  // namespace vdr
