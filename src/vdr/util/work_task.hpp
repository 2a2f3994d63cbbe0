#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vdr::util {

// A queued piece of work that can be cancelled from any thread. Cancel waits
// for a running call to finish; a task may cancel itself.
class WorkTask {
public:
    explicit WorkTask(std::function<void()> function);
    virtual ~WorkTask();

    // Runs the function unless cancelled.
    virtual void operator()();
    virtual void cancel();

    bool canceled() const { return *canceled_; }

private:
    std::recursive_mutex mutex_;
    std::shared_ptr<std::atomic<bool>> canceled_;
    std::function<void()> function_;
};

}  // namespace vdr::util
