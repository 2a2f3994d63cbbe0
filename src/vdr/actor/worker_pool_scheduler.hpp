#pragma once

#include <vdr/actor/scheduler.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace vdr {

// Runs tasks on a fixed set of worker threads. Each tag has its own queue and
// the workers take one task per tag per pass, so one busy owner cannot starve
// the others. Thread-safe: any thread may schedule, wait and run render jobs.
class WorkerPoolScheduler final : public Scheduler {
public:
    explicit WorkerPoolScheduler(std::size_t threadCount);
    ~WorkerPoolScheduler() override;

    void schedule(Task&& task) override;
    void schedule(std::uint64_t tag, Task&& task) override;
    WeakHandle<Scheduler> weakHandle() const override;
    // Render jobs never run on the workers, only in runRenderJobs.
    void queueRenderJob(std::uint64_t tag, Task&& job) override;
    void runRenderJobs(std::uint64_t tag, bool closeQueue) override;
    // Tag 0 is the pool's own tag. Returns at once on one of the pool's workers.
    void waitForEmpty(std::uint64_t tag) override;

    std::uint64_t ownTag() const { return ownTag_; }

private:
    struct State;

    const std::uint64_t ownTag_;
    // Shared with the workers, so that a pool released by one of its own
    // tasks can let that worker finish instead of joining itself.
    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
    WeakHandleFactory<Scheduler> weakFactory_{this};
};

}  // namespace vdr
