#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/actor/mailbox.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/settings.hpp>
#include <vdr/util/work_task.hpp>

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace vdr {

// The thread of one file source: the worker object is built, used and
// destroyed on a thread of its own with its own run loop, and is reached only
// through its mailbox (actor()). The front object owns this and lives on the
// caller's thread; messages sent before the worker exists wait in the mailbox.
// Destroyed on its own thread (a worker's message let go of its last owner),
// it lets that thread finish the message and end by itself.
template <typename Object>
class SourceThread {
public:
    template <typename... Args>
    SourceThread(const std::string& priorityKey, std::string name, Args&&... args) : state(std::make_shared<State>()) {
        std::promise<void> running;
        runningFuture = running.get_future();
        auto setPriority = makeThreadPrioritySetter(priorityKey);
        try {
            // The name is kept for debugging only; Qt here does not apply it.
            thread =
                std::thread([state = state, threadName = std::move(name), setPriority = std::move(setPriority),
                             running = std::move(running),
                             arguments = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
                    (void)threadName;
                    if (setPriority)
                        setPriority();
                    util::RunLoop runLoop(util::RunLoop::Type::New);
                    state->loop = &runLoop;
                    std::apply([&state](auto&... a) { new (state->object()) Object(std::move(a)...); }, arguments);
                    state->mailbox->open(runLoop);
                    running.set_value();
                    runLoop.run();
                    state->loop = nullptr;
                    state->mailbox->close();
                    state->object()->~Object();
                });
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), "thread constructor failed");
        }
    }

    ~SourceThread() {
        if (std::this_thread::get_id() == thread.get_id()) {
            // Its last owner let go inside one of the worker's own messages:
            // the thread cannot join itself. It stops after that message and
            // destroys the worker by itself, which the state outlives.
            state->loop->stop();
            thread.detach();
            return;
        }
        if (paused)
            resume();
        runningFuture.wait();

        // Proves that the loop takes tasks before it is told to stop.
        std::promise<void> processing;
        auto processed = processing.get_future();
        state->loop->push(util::RunLoop::Priority::Default,
                          std::make_shared<util::WorkTask>([&processing] { processing.set_value(); }));
        processed.wait();

        state->loop->stop();
        thread.join();
    }

    SourceThread(const SourceThread&) = delete;
    SourceThread& operator=(const SourceThread&) = delete;

    ActorHandle<Object> actor() { return ActorHandle<Object>(*state->object(), state->mailbox); }

    // Parks the thread: nothing of it runs until resume(). A second pause is ignored.
    void pause() {
        if (paused)
            return;
        paused = std::make_unique<std::promise<void>>();
        resumed = std::make_unique<std::promise<void>>();
        auto pausing = paused->get_future();
        runningFuture.wait();
        state->loop->push(util::RunLoop::Priority::High, std::make_shared<util::WorkTask>([this] {
                              auto resuming = resumed->get_future();
                              paused->set_value();
                              resuming.wait();
                          }));
        pausing.wait();
    }

    // A resume without pause is ignored.
    void resume() {
        if (!paused)
            return;
        resumed->set_value();
        resumed.reset();
        paused.reset();
    }

private:
    // What the thread uses, shared with it so that it can finish alone.
    struct State {
        Object* object() { return reinterpret_cast<Object*>(&storage); }

        std::shared_ptr<ActorMailbox> mailbox = makeActorMailbox();
        alignas(Object) unsigned char storage[sizeof(Object)];
        util::RunLoop* loop = nullptr;
    };

    std::shared_ptr<State> state;
    std::thread thread;
    std::future<void> runningFuture;
    std::unique_ptr<std::promise<void>> paused;
    std::unique_ptr<std::promise<void>> resumed;
};

}  // namespace vdr
