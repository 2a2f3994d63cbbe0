/*
 * Exercises the run loop, async task, work task and timer on real threads and real Qt event loops.
 * Work is handed over by a send, a schedule or a timer start, and runs only when the owning thread
 * processes its events, so the tests drive those events through two small helpers or by waiting
 * until the loop is empty. Results are plain variables where one thread is involved or a join
 * comes before the read, and atomics or promises where threads run side by side. Timing checks
 * keep wide margins, because machine load can delay a callback.
 */
#include <vdr/util/async_task.hpp>
#include <vdr/util/run_loop.hpp>
#include <vdr/util/timer.hpp>
#include <vdr/util/work_task.hpp>

#include <platform/qt/async_task_impl.hpp>
#include <platform/qt/run_loop_impl.hpp>
#include <platform/qt/timer_impl.hpp>

#include <support/log_capture.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;
using util::RunLoop;

namespace {

// Runs the calling thread's Qt event loop for a while.
void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    // Naming the loop as context ties the timer to it, so it can't fire for a loop that is gone.
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Handles events in slices of at most 5 ms until the condition holds or the limit passes. The
// condition is asked once more at the end, so one that came true in the last slice still counts.
template <typename Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

}  // namespace

TEST(AsyncTask, SendsBeforeTheLoopRunsCoalesceIntoOneRun) {
    int runs = 0;
    util::AsyncTask task([&] { ++runs; });
    task.send();
    task.send();
    std::thread other([&] { task.send(); });
    // The join makes sure the third send has happened before the loop runs; otherwise it could
    // cause a second run.
    other.join();
    EXPECT_EQ(runs, 0) << "runs only from the event loop";
    spin(20ms);
    EXPECT_EQ(runs, 1);
    // A finished run must arm the task again, or later sends would be lost.
    task.send();
    spin(20ms);
    EXPECT_EQ(runs, 2);
}

namespace {

// Makes an async task on a Qt thread with an event loop. The data passes to
// and from that thread through its start and through promises, hand-offs that
// ThreadSanitizer sees (Qt's own event queue it cannot see into).
class AsyncTaskThread : public QThread {
public:
    // Made and destroyed inside run(), so it belongs to this thread from start to end. The test
    // may use it only between the made promise and its call to quit().
    std::unique_ptr<util::AsyncTask> task;
    // Needs no atomic: it is written before the made promise is fulfilled and read after waiting
    // for it.
    Qt::HANDLE owner = nullptr;
    // Atomic because the test polls it while this thread may be writing it. Null means the task
    // hasn't run yet.
    std::atomic<Qt::HANDLE> ranOn{nullptr};
    std::promise<void> made, destroyed;

protected:
    void run() override {
        owner = currentThreadId();
        task = std::make_unique<util::AsyncTask>([this] { ranOn = currentThreadId(); });
        // Fulfilled before exec(), so a send can arrive before the event loop runs. It must wait
        // in the queue and not get lost.
        made.set_value();
        exec();
        task.reset();
        destroyed.set_value();
    }
};

}  // namespace

TEST(AsyncTask, RunsOnTheThreadThatMadeIt) {
    AsyncTaskThread thread;
    thread.start();
    thread.made.get_future().wait();
    thread.task->send();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!thread.ranOn.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(thread.ranOn.load(), nullptr);
    EXPECT_EQ(thread.ranOn.load(), thread.owner);
    // Guards against the task running directly inside send() on the test's thread.
    EXPECT_NE(thread.ranOn.load(), QThread::currentThreadId());
    thread.quit();
    thread.destroyed.get_future().wait();
    thread.wait();
}

TEST(RunLoop, HighPriorityOvertakesWaitingDefaultTasks) {
    RunLoop loop(RunLoop::Type::New);
    std::vector<std::string> order;
    loop.schedule([&] {
        order.push_back("D1");
        loop.push(RunLoop::Priority::High, std::make_shared<util::WorkTask>([&] { order.push_back("H"); }));
    });
    loop.schedule([&] { order.push_back("D2"); });
    loop.push(RunLoop::Priority::High, std::make_shared<util::WorkTask>([&] { order.push_back("H0"); }));
    loop.waitForEmpty();
    // D1 and D2 are queued first, but H0 has high priority and goes ahead. D1 then pushes H, which
    // passes the waiting D2, so high priority tasks are looked for again before each default one.
    EXPECT_EQ(order, (std::vector<std::string>{"H0", "D1", "H", "D2"}));
}

TEST(RunLoop, TasksFromOtherThreadsRunInOrderOnTheLoopThread) {
    // Null until the loop exists on its own thread; the test waits for that before it starts the
    // producer.
    std::atomic<RunLoop*> loop{nullptr};
    // Needs no lock: the tasks append on the loop thread, and the test reads after both joins.
    std::vector<int> seen;
    std::atomic<bool> wrongThread{false};
    std::thread::id loopThread;
    std::thread owner([&] {
        // Set before the loop pointer is published, so whoever sees the pointer also sees the id.
        loopThread = std::this_thread::get_id();
        RunLoop own(RunLoop::Type::New);
        loop = &own;
        own.run();
        loop = nullptr;
    });
    while (!loop)
        std::this_thread::sleep_for(1ms);
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            loop.load()->schedule(std::uint64_t(i % 3), [&, i] {
                if (std::this_thread::get_id() != loopThread)
                    wrongThread = true;
                seen.push_back(i);
            });
        }
        // Comes after the 200 tasks in the queue, so run() returns only when they are done.
        loop.load()->stop();
    });
    producer.join();
    owner.join();
    ASSERT_EQ(seen.size(), 200u) << "tags must not change ordering on a run loop";
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(wrongThread);
}

TEST(RunLoop, StopRunsEarlierTasksFirstAndLaterOnesAreReleasedUnrun) {
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    std::vector<int> order;
    {
        RunLoop loop(RunLoop::Type::New);
        loop.schedule([&] { order.push_back(1); });
        // The stop is requested before run() is called and must not be forgotten: run() does the
        // earlier task and then returns.
        loop.stop();
        loop.run();
        EXPECT_EQ(order, std::vector<int>{1});
        // The task holds a copy of the marker. After the reset below it is the only owner, so the
        // weak pointer shows when the task itself is destroyed.
        loop.schedule([&, marker] { order.push_back(2); });
        marker.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "a task left in the queue is released with the loop";
    EXPECT_EQ(order, std::vector<int>{1});
}

TEST(RunLoop, DefaultLoopStopDoesNotQuitTheApplication) {
    // An outer loop stands for the host application's exec().
    QEventLoop outer;
    bool innerReturned = false;
    // With a delay of 0 this runs from inside outer.exec(), so the run loop is stopped and run
    // while the host loop is active.
    QTimer::singleShot(0, [&] {
        RunLoop* loop = dynamic_cast<RunLoop*>(Scheduler::current(true));
        ASSERT_NE(loop, nullptr);
        loop->stop();
        loop->run();
        innerReturned = true;
        // Leaves the host loop 30 ms later with a code of its own. Had stop() quit the host loop,
        // exec() would have returned earlier with a code other than 7.
        QTimer::singleShot(30, [&] { outer.exit(7); });
    });
    EXPECT_EQ(outer.exec(), 7) << "the host loop must keep running after the run loop stopped";
    EXPECT_TRUE(innerReturned);
}

TEST(RunLoop, CurrentOnAFreshThreadGivesOneDefaultLoopThatDiesWithTheThread) {
    WeakHandle<Scheduler> handle;
    bool same = false, isRunLoop = false;
    std::thread thread([&] {
        Scheduler* first = Scheduler::current(true);
        same = Scheduler::current(true) == first;
        isRunLoop = dynamic_cast<RunLoop*>(first) != nullptr;
        // A weak handle can be asked after the thread has ended, when the plain pointer would
        // dangle.
        handle = first->weakHandle();
        // A default loop rides on the thread's Qt events.
        bool ran = false;
        first->schedule([&] { ran = true; });
        first->waitForEmpty(0);
        EXPECT_TRUE(ran);
    });
    thread.join();
    EXPECT_TRUE(same);
    EXPECT_TRUE(isRunLoop);
    EXPECT_TRUE(handle.expired());
}

TEST(RunLoop, NoSchedulerUntilAsked) {
    // Uses a new thread because the main one may already have a scheduler from another test.
    // Asking with false creates nothing, while making a loop registers it as the current one.
    std::thread thread([] {
        EXPECT_EQ(Scheduler::current(false), nullptr);
        RunLoop loop(RunLoop::Type::New);
        EXPECT_EQ(Scheduler::current(false), &loop);
    });
    thread.join();
}

TEST(RunLoop, WaitForEmptyRunsTheQueueOnTheCallingThread) {
    RunLoop loop(RunLoop::Type::New);
    std::vector<std::thread::id> ranOn;
    for (int i = 0; i < 3; ++i)
        loop.schedule([&] { ranOn.push_back(std::this_thread::get_id()); });
    // The tag doesn't narrow the wait: tasks scheduled without one still run.
    loop.waitForEmpty(12345);
    ASSERT_EQ(ranOn.size(), 3u);
    for (auto id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(RunLoop, RenderJobsDoNothing) {
    RunLoop loop(RunLoop::Type::New);
    bool ran = false;
    // Neither running the render jobs for the same tag nor emptying the queue calls this function.
    loop.queueRenderJob(1, [&] { ran = true; });
    loop.runRenderJobs(1, true);
    loop.waitForEmpty();
    EXPECT_FALSE(ran);
}

TEST(RunLoop, CancelledTaskIsSkipped) {
    RunLoop loop(RunLoop::Type::New);
    std::vector<int> order;
    auto cancelled = std::make_shared<util::WorkTask>([&] { order.push_back(1); });
    loop.push(RunLoop::Priority::Default, cancelled);
    loop.schedule([&] { order.push_back(2); });
    // The task is already queued here. It is passed over when its turn comes, and the one behind
    // it still runs.
    cancelled->cancel();
    EXPECT_TRUE(cancelled->canceled());
    loop.waitForEmpty();
    EXPECT_EQ(order, std::vector<int>{2});
}

TEST(RunLoop, ExceptionInATaskDoesNotStopTheLoop) {
    // Has to be in place before the tasks run, to catch the message the loop logs for the
    // exception.
    test::LogCapture log;
    RunLoop loop(RunLoop::Type::New);
    bool after = false;
    loop.schedule([] { throw std::runtime_error("task failed"); });
    loop.schedule([&] { after = true; });
    loop.waitForEmpty();
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("Uncaught exception in a run loop task: task failed"));
}

TEST(WorkTask, CancelWaitsForARunningCall) {
    std::atomic<bool> inside{false}, finished{false}, cancelReturned{false};
    // The call reports that it has begun, sleeps, and sets finished last. Cancelling during the
    // sleep must therefore block until finished is true.
    util::WorkTask task([&] {
        inside = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    std::thread runner([&] { task(); });
    while (!inside)
        std::this_thread::sleep_for(1ms);
    task.cancel();
    cancelReturned = true;
    EXPECT_TRUE(finished) << "cancel returned while the call was still running";
    runner.join();
    // A task may cancel itself.
    std::shared_ptr<util::WorkTask> self;
    int calls = 0;
    // The lambda refers to self by reference, since the pointer is assigned only after the lambda
    // is made; a copy would be null. Cancelling from inside the call must not wait for that same
    // call, which would never end. The second call then does nothing.
    self = std::make_shared<util::WorkTask>([&] {
        ++calls;
        self->cancel();
    });
    (*self)();
    (*self)();
    EXPECT_EQ(calls, 1);
}

TEST(Timer, SingleShotFiresOnce) {
    util::Timer timer;
    std::vector<std::chrono::steady_clock::time_point> fired;
    const auto start = std::chrono::steady_clock::now();
    // A repeat of zero makes it single shot; the extra 40 ms of events below would reveal a second
    // firing.
    timer.start(5ms, 0ns, [&] { fired.push_back(std::chrono::steady_clock::now()); });
    ASSERT_TRUE(spinUntil([&] { return !fired.empty(); }));
    spin(40ms);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0] - start, 5ms);
}

// Rounding goes toward zero on both sides: 1999999 ns is 1 ms, and -1500 us is -1 ms, not -2.
TEST(Timer, DurationsTruncateToWholeMilliseconds) {
    EXPECT_EQ(util::Timer::toMilliseconds(1999999ns), 1);
    EXPECT_EQ(util::Timer::toMilliseconds(999999ns), 0);
    EXPECT_EQ(util::Timer::toMilliseconds(2500us), 2);
    EXPECT_EQ(util::Timer::toMilliseconds(5ms), 5);
    EXPECT_EQ(util::Timer::toMilliseconds(-1500us), -1);
}

TEST(Timer, RepeatsAfterTheFirstTimeout) {
    util::Timer timer;
    std::vector<std::chrono::steady_clock::time_point> fired;
    const auto start = std::chrono::steady_clock::now();
    // A short timeout and a long repeat, so that a loaded machine (a parallel
    // test run) cannot blur the two: the margins are hundreds of milliseconds.
    timer.start(1ms, 600ms, [&] { fired.push_back(std::chrono::steady_clock::now()); });
    ASSERT_TRUE(spinUntil([&] { return fired.size() >= 3; }, 20000ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(fired[0] - start, 1ms);
    EXPECT_LT(fired[0] - start, 300ms) << "the first firing waits for the timeout, not the repeat";
    // Asks for half the repeat interval: three firings must span at least 600 ms, where exact
    // timing gives 1200.
    EXPECT_GE(fired.back() - fired.front(), (fired.size() - 1) * 300ms);
    // Sets the upper limit on the count. Three firings end after about 1.201 s, and 1.201 / 0.600
    // + 1 is just over 3, so a fourth by then would be too many.
    EXPECT_LE(double(fired.size()), std::chrono::duration<double>(elapsed).count() / 0.600 + 1);
}

TEST(Timer, RestartReplacesAndDestructionStops) {
    int first = 0, second = 0;
    {
        util::Timer timer;
        timer.start(5ms, 0ns, [&] { ++first; });
        // Replaces the first start before any event was handled, so the first callback must never
        // run, even after its 5 ms are over.
        timer.start(10ms, 0ns, [&] { ++second; });
        ASSERT_TRUE(spinUntil([&] { return second == 1; }));
        spin(20ms);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 1);
        timer.start(1ms, 1ms, [&] { ++second; });
        ASSERT_TRUE(spinUntil([&] { return second > 3; }));
    }
    // The timer is destroyed at the end of the block while it repeats every millisecond. The
    // counters live outside the block, so a late firing would show as a changed count.
    const int stoppedAt = second;
    spin(20ms);
    EXPECT_EQ(second, stoppedAt);
}

// A class without its own meta object would inherit the one of its base and report that name
// instead.
TEST(QtObjects, CarryTheirQualifiedClassNames) {
    EXPECT_STREQ(util::RunLoop::Impl::staticMetaObject.className(), "vdr::util::RunLoop::Impl");
    EXPECT_STREQ(util::AsyncTask::Impl::staticMetaObject.className(), "vdr::util::AsyncTask::Impl");
    EXPECT_STREQ(util::Timer::Impl::staticMetaObject.className(), "vdr::util::Timer::Impl");
}
