#pragma once

#include <chrono>
#include <functional>

namespace vdr::test {

// Runs the calling thread's Qt event loop until the predicate holds or the
// time is up; answers whether it held. It polls, so a predicate that another
// thread makes true without posting an event is seen as well.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs the calling thread's Qt event loop for the given time, for "nothing
// else arrives" checks.
void spin(std::chrono::milliseconds time);

// The same two with the time in milliseconds.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
    return waitUntil(condition, std::chrono::milliseconds(milliseconds));
}
inline void settle(int milliseconds = 100) {
    spin(std::chrono::milliseconds(milliseconds));
}

}  // namespace vdr::test
