#include "timer_impl.hpp"

namespace vdr::util {

Timer::Impl::Impl() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Impl::timerFired);
}

void Timer::Impl::start(std::int64_t timeoutMs, std::int64_t repeatMs, std::function<void()> callback) {
    repeatMs_ = repeatMs;
    callback_ = std::move(callback);
    timer_.setSingleShot(true);
    timer_.start(std::chrono::milliseconds(timeoutMs));
}

void Timer::Impl::timerFired() {
    if (repeatMs_ != 0) {
        timer_.setSingleShot(false);
        timer_.start(std::chrono::milliseconds(repeatMs_));
    }
    callback_();
}

Timer::Timer() : impl_(std::make_unique<Impl>()) {}

Timer::~Timer() = default;

void Timer::start(Duration timeout, Duration repeat, std::function<void()> callback) {
    // Truncating: 1999999 ns is 1 ms, anything under 1 ms is 0.
    impl_->start(timeout.count() / 1000000, repeat.count() / 1000000, std::move(callback));
}

}  // namespace vdr::util
