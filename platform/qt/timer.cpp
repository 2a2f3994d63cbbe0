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
    impl_->start(toMilliseconds(timeout), toMilliseconds(repeat), std::move(callback));
}

}  // namespace vdr::util
