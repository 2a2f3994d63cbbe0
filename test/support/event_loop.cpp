/*
 * Waits by running the Qt event loop, so queued events are handled while a test polls a condition.
 */
#include <support/event_loop.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

namespace vdr::test {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more, so a condition met in the last pass still counts.
    return predicate();
}

void spin(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

}  // namespace vdr::test
