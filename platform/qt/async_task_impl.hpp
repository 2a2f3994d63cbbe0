#pragma once

#include <vdr/util/async_task.hpp>

#include <QObject>

#include <atomic>
#include <functional>

namespace vdr {
class Scheduler;
}

namespace vdr::util {

// Lives on the thread that made it; send is emitted from any thread and
// delivered to runTask by that thread's event loop.
class AsyncTask::Impl : public QObject {
    Q_OBJECT

public:
    explicit Impl(std::function<void()> function);

    void maySend();

Q_SIGNALS:
    void send();

public Q_SLOTS:
    void runTask();

private:
    Scheduler* scheduler_;
    std::function<void()> function_;
    std::atomic<bool> queued_{false};
};

}  // namespace vdr::util
