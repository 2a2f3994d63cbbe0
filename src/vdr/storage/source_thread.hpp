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
template <typename Object>
class SourceThread {
public:
    template <typename... Args>
    SourceThread(const std::string& priorityKey, std::string name, Args&&... args) : mailbox(makeActorMailbox()) {
        std::promise<void> running;
        runningFuture = running.get_future();
        auto setPriority = makeThreadPrioritySetter(priorityKey);
        try {
            // The name is kept for debugging only; Qt here does not apply it.
            thread = std::thread(
                [this, threadName = std::move(name), setPriority = std::move(setPriority), running = std::move(running),
                 arguments = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
                    (void)threadName;
                    if (setPriority)
                        setPriority();
                    util::RunLoop runLoop(util::RunLoop::Type::New);
                    loop = &runLoop;
                    std::apply([this](auto&... a) { new (object()) Object(std::move(a)...); }, arguments);
                    mailbox->open(runLoop);
                    running.set_value();
                    runLoop.run();
                    loop = nullptr;
                    mailbox->close();
                    object()->~Object();
                });
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), "thread constructor failed");
        }
    }

    ~SourceThread() {
        if (paused)
            resume();
        runningFuture.wait();

        // Proves that the loop takes tasks before it is told to stop.
        std::promise<void> processing;
        auto processed = processing.get_future();
        loop->push(util::RunLoop::Priority::Default,
                   std::make_shared<util::WorkTask>([&processing] { processing.set_value(); }));
        processed.wait();

        loop->stop();
        thread.join();
    }

    SourceThread(const SourceThread&) = delete;
    SourceThread& operator=(const SourceThread&) = delete;

    ActorHandle<Object> actor() { return ActorHandle<Object>(*object(), mailbox); }

    // Parks the thread: nothing of it runs until resume(). A second pause is ignored.
    void pause() {
        if (paused)
            return;
        paused = std::make_unique<std::promise<void>>();
        resumed = std::make_unique<std::promise<void>>();
        auto pausing = paused->get_future();
        runningFuture.wait();
        loop->push(util::RunLoop::Priority::High, std::make_shared<util::WorkTask>([this] {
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
    Object* object() { return reinterpret_cast<Object*>(&storage); }

    std::shared_ptr<ActorMailbox> mailbox;
    alignas(Object) unsigned char storage[sizeof(Object)];
    std::thread thread;
    std::future<void> runningFuture;
    std::unique_ptr<std::promise<void>> paused;
    std::unique_ptr<std::promise<void>> resumed;
    util::RunLoop* loop = nullptr;
};

}  // namespace vdr
