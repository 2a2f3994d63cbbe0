#include <vdr/actor/task_queue.hpp>

#include <utility>

namespace vdr {

namespace {
constexpr std::size_t kFirstCapacity = 16;
// A block this large goes back once the queue is empty again.
constexpr std::size_t kKeptCapacity = 1024;
}  // namespace

TaskQueue::TaskQueue() : slots_(std::make_unique<Scheduler::Task[]>(kFirstCapacity)), capacity_(kFirstCapacity) {}

TaskQueue::~TaskQueue() = default;

bool TaskQueue::push(Scheduler::Task& task) {
    std::lock_guard lock(pushMutex_);
    if (removed_)
        return false;
    // Only this side adds, so the count can only be lower than read here:
    // a full count may be stale, a free slot never is.
    if (static_cast<std::size_t>(waiting_.load(std::memory_order_acquire)) == capacity_)
        grow();
    slot(back_) = std::move(task);
    ++back_;
    // Hands the slot to the taking side.
    waiting_.fetch_add(1, std::memory_order_release);
    return true;
}

void TaskQueue::grow() {
    std::lock_guard lock(takeMutex_);
    const auto count = static_cast<std::size_t>(waiting_.load(std::memory_order_relaxed));
    if (count < capacity_)
        return;
    auto slots = std::make_unique<Scheduler::Task[]>(capacity_ * 2);
    for (std::size_t i = 0; i < count; ++i)
        slots[i] = std::move(slot(front_ + i));
    slots_ = std::move(slots);
    capacity_ *= 2;
    front_ = 0;
    back_ = count;
}

Scheduler::Task TaskQueue::take() {
    std::lock_guard lock(takeMutex_);
    // Only this side takes, so a task counted here is there.
    if (waiting_.load(std::memory_order_acquire) == 0)
        return {};
    // Running is raised before the task leaves the queue, so that a wait
    // never sees it in neither.
    ++running_;
    Scheduler::Task task = std::move(slot(front_));
    slot(front_) = nullptr;
    ++front_;
    // Hands the slot back to the scheduling side.
    if (waiting_.fetch_sub(1, std::memory_order_acq_rel) == 1 && capacity_ > kKeptCapacity) {
        // Both sides are needed to replace the block; a schedule under way
        // keeps the large block for now.
        std::unique_lock push(pushMutex_, std::try_to_lock);
        if (push && waiting_.load(std::memory_order_relaxed) == 0) {
            slots_ = std::make_unique<Scheduler::Task[]>(kFirstCapacity);
            capacity_ = kFirstCapacity;
            front_ = back_ = 0;
        }
    }
    return task;
}

void TaskQueue::finished() {
    if (--running_ == 0 && waiters_ > 0) {
        std::lock_guard lock(takeMutex_);
        if (waiting_ == 0)
            idle_.notify_all();
    }
}

void TaskQueue::waitUntilIdle(const std::function<void()>& takeOut) {
    std::unique_lock take(takeMutex_);
    ++waiters_;
    while (true) {
        idle_.wait(take, [&] { return running_ == 0 && waiting_ == 0; });
        // The scheduling side comes first in the order of the two mutexes.
        take.unlock();
        std::unique_lock push(pushMutex_);
        take.lock();
        if (running_ == 0 && waiting_ == 0) {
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
    std::unique_ptr<Scheduler::Task[]> unrun;
    {
        std::lock_guard push(pushMutex_);
        std::lock_guard take(takeMutex_);
        unrun = std::exchange(slots_, std::make_unique<Scheduler::Task[]>(kFirstCapacity));
        capacity_ = kFirstCapacity;
        front_ = back_ = 0;
        waiting_ = 0;
    }
}

}  // namespace vdr
