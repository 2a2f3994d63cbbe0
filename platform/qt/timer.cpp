/*
 * Runs a callback once or repeatedly on a single-shot QTimer that is armed anew for each step.
 * Starting again replaces the wait, the repeat and the callback.
 */
#include <platform/qt/timer_impl.hpp>

#include <algorithm>
#include <limits>

namespace vdr::util {

Timer::Impl::Impl() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Impl::timerFired);
}

void Timer::Impl::start(std::int64_t timeoutMs, std::int64_t repeatMs, std::function<void()> callback) {
    repeatMs_ = std::max<std::int64_t>(repeatMs, 0);
    callback_ = std::move(callback);
    // A timeout already past fires at once (Qt refuses negative intervals).
    arm(std::max<std::int64_t>(timeoutMs, 0));
}

void Timer::Impl::arm(std::int64_t ms) {
    // For 3000000000 ms the first step is 2147483647 and 852516353 remain, which timerFired arms
    // next without calling back.
    const std::int64_t step = std::min<std::int64_t>(ms, std::numeric_limits<int>::max());
    remainingMs_ = ms - step;
    timer_.setSingleShot(true);
    timer_.start(int(step));
}

void Timer::Impl::timerFired() {
    if (remainingMs_ > 0) {
        arm(remainingMs_);
        return;
    }
    // Armed before the callback runs, so its running time does not delay the next interval.
    if (repeatMs_ != 0)
        arm(repeatMs_);
    callback_();
}

Timer::Timer() : impl_(std::make_unique<Impl>()) {}

Timer::~Timer() = default;

void Timer::start(Duration timeout, Duration repeat, std::function<void()> callback) {
    impl_->start(toMilliseconds(timeout), toMilliseconds(repeat), std::move(callback));
}

}  // namespace vdr::util
