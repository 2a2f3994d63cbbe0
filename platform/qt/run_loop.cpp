#include <platform/qt/run_loop_impl.hpp>

#include <vdr/util/logging.hpp>
#include <vdr/util/work_task.hpp>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace vdr::util {

RunLoop::Impl::Impl(RunLoop::Type type_) : type(type_) {
    if (type == RunLoop::Type::New)
        eventLoop = std::make_unique<QEventLoop>();
}

RunLoop::RunLoop(Type type) : impl_(std::make_unique<Impl>(type)) {
    Scheduler::setCurrent(this);
    impl_->async = std::make_unique<AsyncTask>([this] { process(); });
}

RunLoop::~RunLoop() {
    if (Scheduler::current(false) == this)
        Scheduler::setCurrent(nullptr);
    weakFactory_.invalidate();
    impl_.reset();
}

void RunLoop::run() {
    if (impl_->eventLoop) {
        impl_->eventLoop->exec();
        return;
    }
    // A default loop rides on the thread's own Qt loop; running it blocks in a
    // nested loop, so that stopping it never quits the host application.
    QEventLoop nested;
    QEventLoop* outer = std::exchange(impl_->nestedLoop, &nested);
    nested.exec();
    impl_->nestedLoop = outer;
}

void RunLoop::runOnce() {
    if (impl_->eventLoop) {
        impl_->eventLoop->processEvents(QEventLoop::AllEvents);
    } else if (QAbstractEventDispatcher::instance()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        // A thread that never ran a Qt loop has no dispatcher yet; an event
        // loop object gives it one.
        QEventLoop loop;
        loop.processEvents(QEventLoop::AllEvents);
    }
}

void RunLoop::stop() {
    schedule([this] {
        if (impl_->eventLoop) {
            impl_->eventLoop->exit(0);
        } else if (impl_->nestedLoop) {
            impl_->nestedLoop->exit(0);
        }
    });
}

void RunLoop::push(Priority priority, std::shared_ptr<WorkTask> task) {
    // The wake-up is sent under the mutex: once the loop could take this task
    // (say, a stop after which the loop is destroyed) the pusher no longer
    // touches the loop.
    std::lock_guard lock(mutex_);
    (priority == Priority::High ? highQueue_ : defaultQueue_).push_back(std::move(task));
    impl_->async->send();
}

void RunLoop::schedule(Task&& task) {
    push(Priority::Default, std::make_shared<WorkTask>(std::move(task)));
}

void RunLoop::schedule(std::uint64_t, Task&& task) {
    schedule(std::move(task));
}

WeakHandle<Scheduler> RunLoop::weakHandle() const {
    return weakFactory_.weakHandle();
}

void RunLoop::waitForEmpty(std::uint64_t) {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (defaultQueue_.empty() && highQueue_.empty())
                return;
        }
        runOnce();
    }
}

void RunLoop::process() {
    std::unique_lock lock(mutex_);
    while (true) {
        std::shared_ptr<WorkTask> task;
        if (!highQueue_.empty()) {
            task = std::move(highQueue_.front());
            highQueue_.pop_front();
        } else if (!defaultQueue_.empty()) {
            task = std::move(defaultQueue_.front());
            defaultQueue_.pop_front();
        } else {
            return;
        }
        lock.unlock();
        runLoggingExceptions(*task, "a run loop task");
        task.reset();
        lock.lock();
    }
}

}  // namespace vdr::util
