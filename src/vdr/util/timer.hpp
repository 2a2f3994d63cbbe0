#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vdr::util {

// A timer on the constructing thread's Qt event loop; create and start it on
// that thread. Durations are truncated to whole milliseconds. Destroying the
// timer stops it.
class Timer {
public:
    using Duration = std::chrono::nanoseconds;

    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires once after timeout, then every repeat unless repeat is zero.
    // Replaces an earlier start.
    void start(Duration timeout, Duration repeat, std::function<void()> callback);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::util
