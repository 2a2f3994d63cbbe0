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

void TaskQueue::drainOverflow() {
    std::size_t back = back_.load(std::memory_order_relaxed);
    while (!overflow_.empty()) {
        Cell& cell = cells_[back & kMask];
        // A worker that claimed the cell a lap ago may still be moving its
        // task out: the cell is not free until it says so.
        if (cell.sequence.load(std::memory_order_acquire) != back)
            break;
        cell.task = overflow_.take_front();
        cell.sequence.store(back + 1, std::memory_order_release);
        ++back;
    }
    back_.store(back, std::memory_order_release);
    overflowSize_.store(overflow_.size(), std::memory_order_release);
}

bool TaskQueue::push(Scheduler::Task& task) {
    std::lock_guard lock(pushMutex_);
    if (removed_)
        return false;
    if (!overflow_.empty())
        drainOverflow();
    if (overflow_.empty()) {
        const std::size_t back = back_.load(std::memory_order_relaxed);
        Cell& cell = cells_[back & kMask];
        if (cell.sequence.load(std::memory_order_acquire) == back) {
            cell.task = std::move(task);
            // Hands the cell to the workers.
            cell.sequence.store(back + 1, std::memory_order_release);
            back_.store(back + 1, std::memory_order_release);
            return true;
        }
    }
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
    return running_ == 0 && front_.load() == back_.load() && overflowSize_.load() == 0;
}

void TaskQueue::waitUntilIdle(const std::function<void()>& takeOut) {
    std::unique_lock idle(idleMutex_);
    ++waiters_;
    while (true) {
        idle_.wait(idle, [&] { return idleNow(); });
        // Holds schedules off: with no task waiting or running, no worker
        // can take one, so the queue stays idle while it is taken out.
        std::lock_guard push(pushMutex_);
        if (idleNow()) {
            --waiters_;
            if (!removed_) {
                takeOut();
                removed_ = true;
            }
            return;
        }
    }
}

void TaskQueue::dropWaiting() {
    std::vector<Scheduler::Task> unrun;
    {
        std::lock_guard push(pushMutex_);
        std::size_t front = front_.load();
        const std::size_t back = back_.load();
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
