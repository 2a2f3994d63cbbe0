/*
 * Cancels the shared task when the handle is destroyed; a handle without a task does nothing.
 */
#include <vdr/storage/cancellable_task_handle.hpp>

#include <vdr/util/work_task.hpp>

namespace vdr {

CancellableTaskHandle::CancellableTaskHandle(std::shared_ptr<util::WorkTask> task_) : task(std::move(task_)) {}

CancellableTaskHandle::~CancellableTaskHandle() {
    if (task)
        task->cancel();
}

}  // namespace vdr
