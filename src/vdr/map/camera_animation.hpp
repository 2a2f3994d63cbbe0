#pragma once

#include <vdr/util/cubic_bezier_ease.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace vdr {

// Nanoseconds of the monotonic clock.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// How one camera request moves: every member is optional.
struct CameraAnimation {
    std::optional<Duration> duration;
    // Average speed of a flight in screenfuls per second.
    std::optional<double> velocity;
    // The zoom a flight passes through at its highest point.
    std::optional<double> minZoom;
    // The default camera ease when absent.
    std::optional<CubicBezierEase> easing;
    // Raw progress 0 <= t < 1, after each intermediate frame.
    std::function<void(double)> frameCallback;
    // Once, when the transition ends or is cut short.
    std::function<void()> finishCallback;
};

}  // namespace vdr
