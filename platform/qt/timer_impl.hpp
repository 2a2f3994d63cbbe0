#pragma once

#include <vdr/util/timer.hpp>

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace vdr::util {

// Owned by the thread that made the timer; its QTimer lives on that thread.
class Timer::Impl : public QObject {
    Q_OBJECT

public:
    Impl();

    void start(std::int64_t timeoutMs, std::int64_t repeatMs, std::function<void()> callback);

public Q_SLOTS:
    void timerFired();

private:
    // QTimer takes an int of milliseconds (about 24.8 days); longer waits go
    // in steps, so that they neither wrap nor fire early.
    void arm(std::int64_t ms);

    std::int64_t repeatMs_ = 0;
    std::int64_t remainingMs_ = 0;
    std::function<void()> callback_;
    QTimer timer_;
};

}  // namespace vdr::util
