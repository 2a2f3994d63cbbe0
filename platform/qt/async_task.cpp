#include <platform/qt/async_task_impl.hpp>

#include <vdr/actor/scheduler.hpp>

namespace vdr::util {

AsyncTask::Impl::Impl(std::function<void()> function)
    // Making an async task gives the thread a run loop if it had none.
    : scheduler_(Scheduler::current(true)), function_(std::move(function)) {
    connect(this, &Impl::send, this, &Impl::runTask, Qt::QueuedConnection);
}

void AsyncTask::Impl::maySend() {
    if (!queued_.exchange(true))
        Q_EMIT send();
}

void AsyncTask::Impl::runTask() {
    queued_ = false;
    function_();
}

AsyncTask::AsyncTask(std::function<void()> function) : impl_(std::make_unique<Impl>(std::move(function))) {}

AsyncTask::~AsyncTask() = default;

void AsyncTask::send() {
    impl_->maySend();
}

}  // namespace vdr::util
