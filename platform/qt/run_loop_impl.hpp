#pragma once

#include <vdr/util/async_task.hpp>
#include <vdr/util/run_loop.hpp>

#include <QEventLoop>
#include <QObject>

#include <memory>

namespace vdr::util {

// Belongs to the loop's thread.
class RunLoop::Impl : public QObject {
    Q_OBJECT

public:
    explicit Impl(RunLoop::Type type);

    const RunLoop::Type type;
    // Only for loops of their own.
    std::unique_ptr<QEventLoop> eventLoop;
    // The loop that run() of a default loop is blocked in, if any.
    QEventLoop* nestedLoop = nullptr;
    std::unique_ptr<AsyncTask> async;
};

}  // namespace vdr::util
