#include <vdr/actor/worker_pool_scheduler.hpp>

#include <vdr/util/logging.hpp>
#include <vdr/util/per_thread_value.hpp>
#include <vdr/util/settings.hpp>
#include <vdr/util/unique_id.hpp>
#include <vdr/util/unordered_map.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace vdr {

namespace {

struct TaskQueue {
    std::atomic<std::int32_t> running{0};
    // The size of tasks, so that a pass skips empty queues without locking them.
    std::atomic<std::int32_t> queued{0};
    std::condition_variable idle;
    std::mutex mutex;
    std::deque<Scheduler::Task> tasks;
    // Set under the mutex when waitForEmpty took the queue out of the map; a
    // schedule that finds it set looks the tag up again.
    bool removed = false;
};

struct RenderJobQueue {
    std::mutex mutex;
    std::deque<Scheduler::Task> jobs;
};

// Nothing may escape a task on a worker: it would end the process.
void runGuarded(Scheduler::Task& task) {
    runLoggingExceptions(task, "a worker task");
}

}  // namespace

struct WorkerPoolScheduler::State {
    std::condition_variable wakeup;
    std::mutex wakeupMutex;
    // Written under wakeupMutex; read at the start of every pass without it.
    std::atomic<bool> terminate{false};
    std::atomic<std::int32_t> pending{0};
    // Workers waiting on wakeup: a schedule signals only when there is one.
    std::atomic<std::int32_t> sleepers{0};

    std::mutex taskMapMutex;
    unordered_map<std::uint64_t, std::shared_ptr<TaskQueue>> taskMap;
    // The same queues in the order their tags first came, the order of a pass.
    std::vector<std::shared_ptr<TaskQueue>> taskOrder;
    // Bumped under taskMapMutex whenever taskOrder changes, so that a worker
    // copies the list only then.
    std::atomic<std::uint64_t> taskOrderVersion{0};

    std::mutex renderJobMapMutex;
    unordered_map<std::uint64_t, std::shared_ptr<RenderJobQueue>> renderJobMap;

    // Holds this state's pointer on its own workers only.
    util::PerThreadValue membership;

    bool onWorker() const { return membership.get() == this; }

    void workerLoop() {
        loop();
        membership.set(nullptr);
    }

    void loop() {
        makeThreadPrioritySetter(kThreadPriorityWorker)();
        // Worker names ("Worker 1", ...) are not applied by this platform.
        membership.set(this);
        std::vector<std::shared_ptr<TaskQueue>> queues;
        std::uint64_t queuesVersion = ~std::uint64_t(0);
        while (true) {
            if (terminate)
                return;
            if (pending == 0) {
                std::unique_lock lock(wakeupMutex);
                if (terminate)
                    return;
                // Announced before pending is read again: a schedule that
                // raised pending either sees the sleeper or is seen here.
                ++sleepers;
                if (pending == 0)
                    wakeup.wait(lock);
                --sleepers;
                if (terminate)
                    return;
            }
            if (taskOrderVersion != queuesVersion) {
                std::lock_guard lock(taskMapMutex);
                queues = taskOrder;
                queuesVersion = taskOrderVersion;
            }
            for (const auto& queue : queues) {
                if (queue->queued.load(std::memory_order_relaxed) == 0)
                    continue;
                Task task;
                {
                    std::lock_guard lock(queue->mutex);
                    if (!queue->tasks.empty()) {
                        ++queue->running;
                        task = std::move(queue->tasks.front());
                        queue->tasks.pop_front();
                        --queue->queued;
                    }
                }
                if (!task)
                    continue;
                --pending;
                runGuarded(task);
                task = nullptr;
                if (--queue->running == 0) {
                    std::lock_guard lock(queue->mutex);
                    if (queue->tasks.empty())
                        queue->idle.notify_all();
                }
            }
        }
    }

    void stop() {
        std::lock_guard lock(wakeupMutex);
        terminate = true;
        wakeup.notify_all();
    }
};

WorkerPoolScheduler::WorkerPoolScheduler(std::size_t threadCount)
    : ownTag_(util::nextUniqueId()), state_(std::make_shared<State>()) {
    workers_.reserve(threadCount);
    try {
        for (std::size_t i = 0; i < threadCount; ++i) {
            workers_.emplace_back([state = state_] { state->workerLoop(); });
        }
    } catch (...) {
        state_->stop();
        for (auto& worker : workers_)
            worker.join();
        throw;
    }
}

WorkerPoolScheduler::~WorkerPoolScheduler() {
    // Stopped before the handles are invalidated, so that an expired handle
    // means no worker starts another pass. That is sound: invalidation only
    // waits for holders inside a call such as schedule, and a task they queue
    // once destruction has begun was never sure to run in either order.
    state_->stop();
    weakFactory_.invalidate();
    const auto self = std::this_thread::get_id();
    for (auto& worker : workers_) {
        if (worker.get_id() == self) {
            // Released by one of its own tasks: that worker ends after the task.
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void WorkerPoolScheduler::schedule(Task&& task) {
    schedule(ownTag_, std::move(task));
}

void WorkerPoolScheduler::schedule(std::uint64_t tag, Task&& task) {
    if (!task)
        return;
    while (true) {
        std::shared_ptr<TaskQueue> queue;
        {
            std::lock_guard lock(state_->taskMapMutex);
            auto& entry = state_->taskMap[tag];
            if (!entry) {
                entry = std::make_shared<TaskQueue>();
                state_->taskOrder.push_back(entry);
                ++state_->taskOrderVersion;
            }
            queue = entry;
        }
        std::lock_guard lock(queue->mutex);
        if (queue->removed)
            continue;
        queue->tasks.push_back(std::move(task));
        ++queue->queued;
        ++state_->pending;
        break;
    }
    if (state_->sleepers > 0) {
        std::lock_guard lock(state_->wakeupMutex);
        state_->wakeup.notify_one();
    }
}

WeakHandle<Scheduler> WorkerPoolScheduler::weakHandle() const {
    return weakFactory_.weakHandle();
}

void WorkerPoolScheduler::waitForEmpty(std::uint64_t tag) {
    if (state_->onWorker())
        return;
    if (tag == 0)
        tag = ownTag_;
    std::shared_ptr<TaskQueue> queue;
    {
        std::lock_guard lock(state_->taskMapMutex);
        auto it = state_->taskMap.find(tag);
        if (it == state_->taskMap.end())
            return;
        queue = it->second;
    }
    std::unique_lock queueLock(queue->mutex);
    queue->idle.wait(queueLock, [&] { return queue->running == 0 && queue->tasks.empty(); });
    if (queue->removed)
        return;
    std::lock_guard mapLock(state_->taskMapMutex);
    auto it = state_->taskMap.find(tag);
    if (it != state_->taskMap.end() && it->second == queue)
        state_->taskMap.erase(it);
    std::erase(state_->taskOrder, queue);
    ++state_->taskOrderVersion;
    queue->removed = true;
}

void WorkerPoolScheduler::queueRenderJob(std::uint64_t tag, Task&& job) {
    std::shared_ptr<RenderJobQueue> queue;
    {
        std::lock_guard lock(state_->renderJobMapMutex);
        auto& entry = state_->renderJobMap[tag];
        if (!entry)
            entry = std::make_shared<RenderJobQueue>();
        queue = entry;
    }
    std::lock_guard lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
}

void WorkerPoolScheduler::runRenderJobs(std::uint64_t tag, bool closeQueue) {
    std::unique_lock mapLock(state_->renderJobMapMutex);
    auto it = state_->renderJobMap.find(tag);
    if (it == state_->renderJobMap.end())
        return;
    std::shared_ptr<RenderJobQueue> queue = it->second;
    if (!closeQueue)
        mapLock.unlock();
    std::lock_guard lock(queue->mutex);
    while (!queue->jobs.empty()) {
        Task job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        runGuarded(job);
    }
    if (closeQueue)
        state_->renderJobMap.erase(tag);
}

std::shared_ptr<Scheduler> Scheduler::background() {
    static std::mutex mutex;
    static std::weak_ptr<Scheduler> pool;
    std::lock_guard lock(mutex);
    if (auto held = pool.lock())
        return held;
    auto created = std::make_shared<WorkerPoolScheduler>(4);
    pool = created;
    return created;
}

std::shared_ptr<Scheduler> Scheduler::sequenced() {
    static std::mutex mutex;
    static std::array<std::weak_ptr<Scheduler>, 10> pools;
    static std::size_t counter = 0;
    std::lock_guard lock(mutex);
    counter = (counter + 1) % pools.size();
    if (auto held = pools[counter].lock())
        return held;
    auto created = std::make_shared<WorkerPoolScheduler>(1);
    pools[counter] = created;
    return created;
}

}  // namespace vdr
