#include "map_release.hpp"

#include <QVeldra/map.hpp>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>

namespace QVeldra {

namespace {

struct Pending {
    QThread* thread;
    std::shared_ptr<Map> map;
};

QMutex pendingMutex;
std::vector<Pending> pending;
bool teardownHooked = false;
std::vector<QThread*> finishHooked;

// Drops the references waiting for a thread; the maps may be destroyed, so not under the lock.
void dropPendingFor(QThread* thread) {
    std::vector<std::shared_ptr<Map>> taken;
    {
        QMutexLocker lock(&pendingMutex);
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->thread == thread) {
                taken.push_back(std::move(it->map));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    taken.clear();
}

// Runs first in the application's destructor, on the GUI thread, while events can still be sent. Later,
// posted events are only deleted, and a map destroyed then waits for its loader threads forever.
void dropPendingAtTeardown() {
    dropPendingFor(QThread::currentThread());
}

}  // namespace

void releaseOnMapThread(std::shared_ptr<Map> map) {
    if (!map) {
        return;
    }
    QThread* thread = map->thread();
    if (thread == QThread::currentThread()) {
        return;  // on its own thread already: dropped right here
    }
    Map* target = map.get();
    {
        QMutexLocker lock(&pendingMutex);
        pending.push_back({thread, std::move(map)});
        if (!teardownHooked) {
            teardownHooked = true;
            qAddPostRoutine(dropPendingAtTeardown);
        }
        // A worker thread may end before its loop takes the event: it drops them as it finishes,
        // in the thread itself and before Qt discards its events.
        if (thread != nullptr && std::find(finishHooked.begin(), finishHooked.end(), thread) == finishHooked.end()) {
            finishHooked.push_back(thread);
            QObject::connect(
                thread, &QThread::finished, thread,
                [thread] {
                    {
                        QMutexLocker lock(&pendingMutex);
                        finishHooked.erase(std::remove(finishHooked.begin(), finishHooked.end(), thread),
                                           finishHooked.end());
                    }
                    dropPendingFor(thread);
                },
                Qt::DirectConnection);
        }
    }
    // If the map is gone before this arrives, Qt discards the event with its receiver.
    QMetaObject::invokeMethod(
        target, [thread] { dropPendingFor(thread); }, Qt::QueuedConnection);
}

}  // namespace QVeldra
