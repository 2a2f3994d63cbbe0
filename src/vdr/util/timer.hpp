#pragma once

#include <chrono>
#include <cstdint>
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

    // Truncating: 1999999 ns is 1 ms, anything under 1 ms is 0.
    static std::int64_t toMilliseconds(Duration duration) { return duration.count() / 1000000; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::util
