#pragma once

#include <cstdint>

namespace vdr {

namespace util {
class AsyncTask;
}  // namespace util

// The process-wide online/offline switch. Any thread; subscribers are woken
// through their async tasks, on their own threads.
class ConnectivityState {
public:
    enum Status : std::uint8_t {
        Online = 0,
        Offline = 1,
    };

    static Status Get();
    // Going online again wakes every subscriber once.
    static void Set(Status status);
    // Wakes every subscriber while online.
    static void Reachable();

    static void Subscribe(util::AsyncTask* task);
    static void Unsubscribe(util::AsyncTask* task);
};

}  // namespace vdr
