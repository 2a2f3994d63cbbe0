#pragma once

#include <vdr/storage/file_source.hpp>

#include <memory>

namespace vdr {

namespace util {
class WorkTask;
}  // namespace util

// A request handle for a task queued on a run loop: destroying the handle
// cancels the task, which then does nothing when its turn comes.
class CancellableTaskHandle final : public RequestHandle {
public:
    explicit CancellableTaskHandle(std::shared_ptr<util::WorkTask> task);
    ~CancellableTaskHandle() override;

private:
    std::shared_ptr<util::WorkTask> task;
};

}  // namespace vdr
