#include <vdr/actor/worker_pool_scheduler.hpp>

#include <vdr/actor/cpu_relax.hpp>
#include <vdr/actor/task_queue.hpp>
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

struct RenderJobQueue {
    std::mutex mutex;
    std::deque<Scheduler::Task> jobs;
};

// Each thread remembers the queues it scheduled to lately, so that a schedule
// finds its tag's queue without the task-map mutex. Keyed by the pool's id as
// well, since a new pool may reuse the memory of one that is gone.
// The entry keeps its queue alive, so that a schedule touches no reference
// count; a pool empties its queues when it ends, so what a stale entry keeps
// is an empty queue.
struct RecentQueue {
    std::uint64_t poolId = 0;
    std::uint64_t tag = 0;
    std::shared_ptr<TaskQueue> queue;
};
constexpr std::size_t kRecentQueues = 16;  // indexed by the top four bits of a mixed key
thread_local std::array<RecentQueue, kRecentQueues> recentQueues;

RecentQueue& recentSlot(std::uint64_t poolId, std::uint64_t tag) {
    const std::uint64_t mixed = (tag ^ (poolId * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return recentQueues[mixed >> 60];
}

// How long the last idle worker spins, then yields, before it sleeps.
constexpr int kSpins = 1024;
constexpr int kYields = 8;

// Nothing may escape a task on a worker: it would end the process.
void runGuarded(Scheduler::Task& task) {
    runLoggingExceptions(task, "a worker task");
}

}  // namespace

struct WorkerPoolScheduler::State {
    // Tells the pools apart in the threads' recent-queue memory.
    const std::uint64_t id = nextPoolId();

    std::condition_variable wakeup;
    std::mutex wakeupMutex;
    // Written under wakeupMutex; read at the start of every pass without it.
    std::atomic<bool> terminate{false};

    // Two counts in one word, so that a take lowers both with one change
    // and a schedule learns from the change that counts its task whether a
    // worker searches: every schedule and take meets here. The high half is
    // pending, tasks queued and not yet taken; the low half is searching,
    // workers awake and not running a task (never below 0, so the halves
    // never borrow from one another). While one searches, a schedule need
    // not wake a sleeper: the searcher is bound to see the new task.
    alignas(64) std::atomic<std::int64_t> counts{0};
    static constexpr std::int64_t kOnePending = std::int64_t(1) << 32;
    static constexpr std::int64_t kOneSearching = 1;
    static std::int32_t pendingOf(std::int64_t c) { return static_cast<std::int32_t>(c >> 32); }
    static std::int32_t searchingOf(std::int64_t c) { return static_cast<std::int32_t>(c & 0xFFFFFFFF); }
    // Workers waiting on wakeup: a schedule signals only when there is one.
    std::atomic<std::int32_t> sleepers{0};
    // Set by wakeOne, cleared under wakeupMutex by the worker it woke.
    std::atomic<bool> waking{false};

    alignas(64) std::mutex taskMapMutex;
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

    // Tasks never run go now, not when the last recent-queue entry of some
    // thread lets their queue go.
    ~State() {
        for (const auto& queue : taskOrder)
            queue->dropWaiting();
    }

    static std::uint64_t nextPoolId() {
        static std::atomic<std::uint64_t> ids{1};
        return ids++;
    }

    bool onWorker() const { return membership.get() == this; }

    void workerLoop() {
        loop();
        membership.set(nullptr);
    }

    // Called by a searching worker whose pass found nothing. The last
    // searcher spins a little while nothing is pending: a task that comes
    // within microseconds then costs no sleep and no wakeup call. Any other
    // searcher sleeps at once, so that few workers poll the queues that the
    // scheduling threads write to. Returns false once the pool terminates.
    bool idle() {
        if (searchingOf(counts) == 1) {
            for (int i = 0; i < kSpins; ++i) {
                if (pendingOf(counts) != 0)
                    return true;
                if (i < kSpins - kYields) {
                    cpuRelax();
                } else {
                    std::this_thread::yield();
                }
            }
        }
        counts -= kOneSearching;
        std::unique_lock lock(wakeupMutex);
        // Announced before pending and searching are read: a schedule (or a
        // searcher that takes a task) either sees the sleeper or is seen here.
        ++sleepers;
        while (!terminate) {
            const std::int64_t c = counts;
            if (pendingOf(c) > 0 && searchingOf(c) == 0)
                break;
            wakeup.wait(lock);
            waking = false;
        }
        --sleepers;
        counts += kOneSearching;
        return !terminate;
    }

    // At most one wakeup is under way: a schedule that comes before the woken
    // worker is up would otherwise pay for a wakeup call of its own.
    void wakeOne() {
        if (waking || waking.exchange(true))
            return;
        std::lock_guard lock(wakeupMutex);
        // Every counted sleeper waits, since it holds the mutex otherwise;
        // without one no wake-up will clear the flag, so clear it here.
        if (sleepers > 0) {
            wakeup.notify_one();
        } else {
            waking = false;
        }
    }

    void loop() {
        makeThreadPrioritySetter(kThreadPriorityWorker)();
        // Worker names ("Worker 1", ...) are not applied by this platform.
        membership.set(this);
        std::vector<std::shared_ptr<TaskQueue>> queues;
        std::uint64_t queuesVersion = ~std::uint64_t(0);
        counts += kOneSearching;
        // A worker goes from one task to the next still counted as running,
        // and counts itself as searching again only after a pass that found
        // nothing: counted too few for a moment, a schedule at worst wakes a
        // sleeper it need not, while each task costs one change fewer on the
        // word that every schedule and take meets.
        bool counted = true;
        while (true) {
            if (terminate)
                return;
            if (taskOrderVersion != queuesVersion) {
                std::lock_guard lock(taskMapMutex);
                queues = taskOrder;
                queuesVersion = taskOrderVersion;
            }
            bool took = false;
            for (const auto& queue : queues) {
                if (!queue->mayHoldTasks())
                    continue;
                Task task = queue->take();
                if (!task)
                    continue;
                took = true;
                const std::int64_t c = (counts -= kOnePending + (counted ? kOneSearching : 0));
                counted = false;
                // The last searcher wakes a sleeper for tasks still pending,
                // which would otherwise wait behind this one.
                if (searchingOf(c) == 0 && pendingOf(c) > 0 && sleepers > 0)
                    wakeOne();
                runGuarded(task);
                task = nullptr;
                queue->finished();
            }
            if (took)
                continue;
            const std::int64_t c = counted ? counts.load() : (counts += kOneSearching);
            counted = true;
            if (pendingOf(c) == 0 || searchingOf(c) > 1) {
                if (!idle())
                    return;
            } else {
                // The pending tasks are being taken by another worker.
                cpuRelax();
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
    State& state = *state_;
    RecentQueue& recent = recentSlot(state.id, tag);
    while (true) {
        if (!recent.queue || recent.poolId != state.id || recent.tag != tag) {
            std::shared_ptr<TaskQueue> queue;
            {
                std::lock_guard lock(state.taskMapMutex);
                auto& entry = state.taskMap[tag];
                if (!entry) {
                    entry = std::make_shared<TaskQueue>();
                    state.taskOrder.push_back(entry);
                    ++state.taskOrderVersion;
                }
                queue = entry;
            }
            recent = RecentQueue{state.id, tag, std::move(queue)};
        }
        if (recent.queue->push(task))
            break;
        // waitForEmpty took it out of the map: look the tag up afresh.
        recent.queue.reset();
    }
    // Counted once the task is in its queue, outside the queue's mutex. A
    // worker may take the task first and leave pending at -1 for a moment,
    // which reads as work to come, never as none.
    const std::int64_t c = (state.counts += State::kOnePending);
    if (State::searchingOf(c) == 0 && state.sleepers > 0)
        state.wakeOne();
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
    queue->waitUntilIdle([&] {
        std::lock_guard mapLock(state_->taskMapMutex);
        auto it = state_->taskMap.find(tag);
        if (it != state_->taskMap.end() && it->second == queue)
            state_->taskMap.erase(it);
        std::erase(state_->taskOrder, queue);
        ++state_->taskOrderVersion;
    });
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
