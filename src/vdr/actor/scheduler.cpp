#include <vdr/actor/scheduler.hpp>

#include <vdr/util/run_loop.hpp>

#include <memory>

namespace vdr {

namespace {
thread_local Scheduler* currentScheduler = nullptr;
// The lazily built default loop of a thread, destroyed when the thread exits.
thread_local std::unique_ptr<util::RunLoop> defaultLoop;
}  // namespace

Scheduler::Task Scheduler::makeScheduledCallback(Task&& task) const {
    auto held = std::make_shared<Task>(std::move(task));
    return [handle = weakHandle(), held] {
        if (!*held)
            return;
        if (auto lock = handle.lock()) {
            lock->schedule(std::move(*held));
            *held = nullptr;
        }
    };
}

Scheduler* Scheduler::current(bool create) {
    if (!currentScheduler && create) {
        if (!defaultLoop) {
            // The constructor makes the loop current.
            defaultLoop = std::make_unique<util::RunLoop>(util::RunLoop::Type::Default);
        }
        currentScheduler = defaultLoop.get();
    }
    return currentScheduler;
}

void Scheduler::setCurrent(Scheduler* scheduler) {
    currentScheduler = scheduler;
}

}  // namespace vdr
