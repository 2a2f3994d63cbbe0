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
    const std::size_t back = back_.load(std::memory_order_relaxed);
    // The taking side's count can only have grown since it was last read: a
    // full block may be stale, a free slot never is. So the line that side
    // writes is read again only when the block looks full.
    if (back - knownFront_ >= capacity_) {
        knownFront_ = front_.load(std::memory_order_acquire);
        if (back - knownFront_ >= capacity_)
            grow(back);
    }
    slot(back) = std::move(task);
    // Hands the slot to the taking side.
    back_.store(back + 1, std::memory_order_release);
    return true;
}

void TaskQueue::resize(std::size_t capacity) {
    // A task keeps its count; only the slot that the count picks moves.
    auto slots = std::make_unique<Scheduler::Task[]>(capacity);
    const std::size_t back = back_.load(std::memory_order_relaxed);
    for (std::size_t i = front_.load(std::memory_order_relaxed); i != back; ++i)
        slots[i & (capacity - 1)] = std::move(slot(i));
    slots_ = std::move(slots);
    capacity_ = capacity;
    knownFront_ = front_.load(std::memory_order_relaxed);
}

void TaskQueue::grow(std::size_t back) {
    std::lock_guard lock(takeMutex_);
    // A worker may have freed a slot since: then the count read here says so.
    knownFront_ = front_.load(std::memory_order_relaxed);
    if (back - knownFront_ == capacity_)
        resize(capacity_ * 2);
}

Scheduler::Task TaskQueue::take() {
    // Running is raised before the task leaves the queue, so that a wait
    // never sees it in neither.
    ++running_;
    Scheduler::Task task;
    {
        std::lock_guard lock(takeMutex_);
        const std::size_t front = front_.load(std::memory_order_relaxed);
        if (front != back_.load(std::memory_order_acquire)) {
            task = std::move(slot(front));
            slot(front) = nullptr;
            // Hands the slot back to the scheduling side.
            front_.store(front + 1, std::memory_order_release);
            if (capacity_ > kKeptCapacity && front + 1 == back_.load(std::memory_order_relaxed)) {
                // Both sides are needed to replace the block; a schedule
                // under way keeps the large block for now.
                std::unique_lock push(pushMutex_, std::try_to_lock);
                if (push && front + 1 == back_.load(std::memory_order_relaxed))
                    resize(kFirstCapacity);
            }
        }
    }
    if (!task)
        finished();
    return task;
}

void TaskQueue::finished() {
    if (--running_ == 0 && waiters_ > 0) {
        std::lock_guard lock(takeMutex_);
        if (idleNow())
            idle_.notify_all();
    }
}

bool TaskQueue::idleNow() const {
    return running_ == 0 && front_.load() == back_.load();
}

void TaskQueue::waitUntilIdle(const std::function<void()>& takeOut) {
    std::unique_lock take(takeMutex_);
    ++waiters_;
    while (true) {
        idle_.wait(take, [&] { return idleNow(); });
        // The scheduling side comes first in the order of the two mutexes.
        take.unlock();
        std::unique_lock push(pushMutex_);
        take.lock();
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
    std::unique_ptr<Scheduler::Task[]> unrun;
    {
        std::lock_guard push(pushMutex_);
        std::lock_guard take(takeMutex_);
        unrun = std::exchange(slots_, std::make_unique<Scheduler::Task[]>(kFirstCapacity));
        capacity_ = kFirstCapacity;
        front_ = back_.load();
        knownFront_ = front_;
    }
}

}  // namespace vdr
