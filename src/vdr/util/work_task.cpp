/*
 * Runs or cancels one function under a recursive mutex, so a function that cancels its own task
 * re-enters the lock instead of deadlocking.
 */
#include <vdr/util/work_task.hpp>

namespace vdr::util {

WorkTask::WorkTask(std::function<void()> function)
    : canceled_(std::make_shared<std::atomic<bool>>(false)), function_(std::move(function)) {}

WorkTask::~WorkTask() = default;

void WorkTask::operator()() {
    std::lock_guard lock(mutex_);
    if (!*canceled_)
        function_();
}

void WorkTask::cancel() {
    std::lock_guard lock(mutex_);
    *canceled_ = true;
}

}  // namespace vdr::util
