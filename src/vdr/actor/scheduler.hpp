#pragma once

#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace vdr {

// Where work runs: the worker pool, a thread's run loop, or the render-thread
// scheduler of the Qt API. Everything handed to another thread, or deferred on
// one's own, goes through this interface.
class Scheduler {
public:
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    virtual void schedule(Task&& task) = 0;
    // Tags group the tasks of one owner; 0 stands for no tag.
    virtual void schedule(std::uint64_t tag, Task&& task) = 0;
    virtual WeakHandle<Scheduler> weakHandle() const = 0;
    virtual void queueRenderJob(std::uint64_t tag, Task&& job) {}
    virtual void runRenderJobs(std::uint64_t tag, bool closeQueue) {}
    virtual void waitForEmpty(std::uint64_t tag) = 0;

    // A task that schedules the given task here at most once, and does
    // nothing once this scheduler is gone.
    Task makeScheduledCallback(Task&& task) const;

    // The calling thread's scheduler. With create set, a thread without one
    // gets a default run loop riding on its Qt event loop. Never call it with
    // create set on a pool worker: that loop would never run.
    static Scheduler* current(bool create = true);
    static void setCurrent(Scheduler* scheduler);

    // The process-wide pool of four workers, alive while anyone holds it.
    static std::shared_ptr<Scheduler> background();
    // One of ten single-thread pools, handed out round robin.
    static std::shared_ptr<Scheduler> sequenced();
};

}  // namespace vdr
