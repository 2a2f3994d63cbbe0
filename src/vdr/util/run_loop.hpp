#pragma once

#include <vdr/actor/scheduler.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace vdr::util {

class WorkTask;

// A scheduler that runs its tasks on one thread from that thread's Qt event
// loop. Owned by its thread; other threads reach it through schedule/push,
// which wake the loop with a queued Qt signal.
class RunLoop final : public Scheduler {
public:
    enum class Type : std::uint8_t {
        Default = 0,  // rides on the thread's existing Qt event loop
        New = 1,      // runs a Qt event loop of its own in run()
    };
    enum class Priority : std::uint8_t {
        Default = 0,
        High = 1,
    };

    explicit RunLoop(Type type = Type::New);
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's scheduler, a default loop made on first use.
    static Scheduler* get() { return Scheduler::current(true); }

    // Blocks in the event loop until a stop task runs.
    void run();
    // Handles the events pending now and returns.
    void runOnce();
    // Queues, at default priority, a task that makes run() return; tasks
    // queued before it run first. Never quits the host application.
    void stop();

    // Any thread. High-priority tasks run before every waiting default task.
    void push(Priority priority, std::shared_ptr<WorkTask> task);

    void schedule(Task&& task) override;
    // The tag has no meaning on a run loop.
    void schedule(std::uint64_t tag, Task&& task) override;
    WeakHandle<Scheduler> weakHandle() const override;
    // Runs the loop on the calling thread until both queues are empty.
    void waitForEmpty(std::uint64_t tag = 0) override;

    class Impl;

private:
    void process();

    std::mutex mutex_;
    std::deque<std::shared_ptr<WorkTask>> defaultQueue_;
    std::deque<std::shared_ptr<WorkTask>> highQueue_;
    std::unique_ptr<Impl> impl_;
    WeakHandleFactory<Scheduler> weakFactory_{this};
};

}  // namespace vdr::util
