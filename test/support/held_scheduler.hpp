#pragma once

#include <vdr/actor/scheduler.hpp>
#include <vdr/util/weak_handle.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace vdr::test {

// Holds its tasks until the test runs them, as a busy pool does; it keeps the
// render jobs it is given.
class HeldScheduler final : public Scheduler {
public:
    void schedule(Task&& task) override { tasks.push_back(std::move(task)); }
    void schedule(std::uint64_t, Task&& task) override { tasks.push_back(std::move(task)); }
    WeakHandle<Scheduler> weakHandle() const override { return factory.weakHandle(); }
    void queueRenderJob(std::uint64_t, Task&& job) override { renderJobs.push_back(std::move(job)); }
    void waitForEmpty(std::uint64_t) override {}
    void runAll() {
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& task : now)
            task();
    }

    std::vector<Task> tasks;
    std::vector<Task> renderJobs;
    WeakHandleFactory<Scheduler> factory{this};
};

}  // namespace vdr::test
