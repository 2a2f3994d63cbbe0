/*
 * Exercises the actor mailbox, a queue whose messages run one at a time on a scheduler. A handle
 * turns a member call into a message and pushes it; a push to an idle, open mailbox schedules a
 * receive, and a receive that leaves messages waiting schedules the next. Helper actors record
 * order, nesting and destruction. Most tests use real worker threads, so they wait for the pool, a
 * flag or a future before checking results. Actors are locals held by reference and must outlive
 * any message that can still run on them.
 */
#include <vdr/actor/actor_handle.hpp>
#include <vdr/actor/mailbox.hpp>
#include <vdr/actor/worker_pool_scheduler.hpp>
#include <vdr/util/run_loop.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// A real pool that also counts the receives scheduled on it.
class CountingPool final : public Scheduler {
public:
    explicit CountingPool(std::size_t threads) : pool(threads) {}
    void schedule(Task&& task) override {
        // Counted before the task is handed over, so a worker that runs it at once cannot get
        // ahead of the count.
        ++untagged;
        pool.schedule(std::move(task));
    }
    void schedule(std::uint64_t tag, Task&& task) override {
        ++tagged;
        lastTag = tag;
        pool.schedule(tag, std::move(task));
    }
    // The handle refers to this wrapper; one to the inner pool would let callers schedule without
    // being counted.
    WeakHandle<Scheduler> weakHandle() const override { return factory.weakHandle(); }
    void waitForEmpty(std::uint64_t tag) override { pool.waitForEmpty(tag); }

    // Atomic because receives are scheduled from the test thread and from workers alike.
    std::atomic<int> untagged{0}, tagged{0};
    std::atomic<std::uint64_t> lastTag{0};
    WorkerPoolScheduler pool;
    // Declared last, so it is destroyed first, while the pool and the counters still exist.
    WeakHandleFactory<Scheduler> factory{this};
};

// An actor that logs its messages and detects overlap. The logging methods raise depth on entry
// and lower it on exit, so a second entry, nested or from another thread, sees a value above 1 and
// sets nested, which is not reset.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> log;
    std::atomic<int> depth{0};
    std::atomic<bool> nested{false};
    // Weak, so the actor does not keep its own mailbox alive. It must be set before pushAnother or
    // closeOwn runs.
    std::weak_ptr<ActorMailbox> mailbox;

    void note(std::string text) {
        if (++depth > 1)
            nested = true;
        {
            std::lock_guard lock(mutex);
            log.push_back(std::move(text));
        }
        --depth;
    }
    void pushAnother(std::string text) {
        if (++depth > 1)
            nested = true;
        // If the mailbox ran this push on the spot, note would raise depth from 1 to 2 and set
        // nested.
        ActorHandle<Recorder>(*this, mailbox).invoke(&Recorder::note, text + "-child");
        std::this_thread::sleep_for(5ms);  // gives a nested run every chance to show
        {
            std::lock_guard lock(mutex);
            log.push_back(text);
        }
        --depth;
    }
    // Closes the mailbox from inside a message it is running, so a close that waited for that
    // message would deadlock. The entry logged afterwards shows that the message still runs to its
    // end.
    void closeOwn() {
        mailbox.lock()->close();
        std::lock_guard lock(mutex);
        log.push_back("closed");
    }
    void fail() { throw std::runtime_error("message failed"); }
    int add(int a, int b) { return a + b; }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return log;
    }
};

// Sets a flag when destroyed: shows whether a dropped message was freed.
struct DestructionFlag {
    explicit DestructionFlag(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) {}
    // The move leaves the source null, so an argument is counted once however often it is moved on
    // its way through the queue.
    DestructionFlag(DestructionFlag&& other) noexcept : count(std::move(other.count)) {}
    ~DestructionFlag() {
        if (count)
            ++*count;
    }
    std::shared_ptr<std::atomic<int>> count;
};

struct Sink {
    std::atomic<int> calls{0};
    // Takes its argument by value, so a run destroys it just as a drop does; calls tells the two
    // apart.
    void take(DestructionFlag) { ++calls; }
};

}  // namespace

TEST(ActorMailbox, MessagesPushedBeforeOpenRunInOrderWithOneReceiveScheduled) {
    CountingPool pool(4);
    Recorder recorder;
    auto mailbox = makeActorMailbox();
    recorder.mailbox = mailbox;
    ActorHandle<Recorder> handle(recorder, mailbox);
    handle.invoke(&Recorder::note, std::string("1"));
    handle.invoke(&Recorder::note, std::string("2"));
    handle.invoke(&Recorder::note, std::string("3"));
    // No receive can be scheduled before the mailbox has been opened on a pool.
    EXPECT_EQ(pool.tagged + pool.untagged, 0);
    mailbox->open(pool);
    pool.waitForEmpty(0);
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"1", "2", "3"}));
    // open schedules one receive (untagged); each receive schedules the next.
    EXPECT_EQ(pool.tagged, 0);
    // One receive comes from open and two from the receives of messages 1 and 2; the third finds
    // the queue empty.
    EXPECT_EQ(pool.untagged, 3);
}

TEST(ActorMailbox, APushWhileTheLastMessageRunsLeavesTheNextReceiveToIt) {
    // Its hold method keeps a message running until release is set, so the test can push behind
    // it.
    struct Held {
        std::atomic<bool> inside{false}, release{false};
        std::atomic<int> later{0};
        void hold() {
            inside = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
        void more() { ++later; }
    } held;
    CountingPool pool(4);
    auto mailbox = makeActorMailbox();
    // The empty deleter lets a shared_ptr point to the pool on the stack without deleting it. The
    // tag 7 separates receives scheduled by a push from follow-ups, which are untagged.
    mailbox->open(TaggedScheduler{7, std::shared_ptr<Scheduler>(&pool, [](Scheduler*) {})});
    ActorHandle<Held> handle(held, mailbox);
    handle.invoke(&Held::hold);
    // Only when hold has started is the queue empty with a receive still unfinished, which is the
    // state under test.
    while (!held.inside)
        std::this_thread::sleep_for(1ms);
    // The queue is empty again while the first message runs.
    handle.invoke(&Held::more);
    handle.invoke(&Held::more);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.tagged, 1) << "a receive is still owed: no second one may be scheduled";
    EXPECT_EQ(pool.untagged, 0);
    EXPECT_EQ(held.later, 0);
    held.release = true;
    while (held.later < 2)
        std::this_thread::sleep_for(1ms);
    pool.waitForEmpty(7);
    pool.waitForEmpty(0);
    EXPECT_EQ(pool.tagged, 1);
    // The receive that ran the first message found two waiting, then one.
    EXPECT_EQ(pool.untagged, 2);
    // Idle again: the next push schedules a receive of its own.
    handle.invoke(&Held::more);
    while (held.later < 3)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.tagged, 2);
    // Waits for a message that is still running, so none can touch held after the test ends.
    mailbox->close();
}

TEST(ActorMailbox, PushesFromManyThreadsRunOneAtATimeInPerThreadOrder) {
    auto pool = std::make_shared<WorkerPoolScheduler>(4);
    Recorder recorder;
    auto mailbox = makeActorMailbox();
    recorder.mailbox = mailbox;
    mailbox->open(TaggedScheduler{42, pool});
    ActorHandle<Recorder> handle(recorder, mailbox);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // The producer number is captured by value because the loop changes it while threads
        // start. Everything else is shared by reference and outlives the joins.
        producers.emplace_back([&, p] {
            for (int i = 0; i < 250; ++i)
                handle.invoke(&Recorder::note, std::to_string(p) + ":" + std::to_string(i));
        });
    }
    // Joined before waiting for the pool, which could otherwise be empty for a moment with pushes
    // still to come.
    for (auto& t : producers)
        t.join();
    pool->waitForEmpty(42);
    pool->waitForEmpty(0);
    const auto log = recorder.snapshot();
    ASSERT_EQ(log.size(), 1000u);
    EXPECT_FALSE(recorder.nested);
    // The next number due from each producer. Producers may interleave freely, but after 2:0 the
    // next entry starting with 2 must be 2:1. Reading the producer from one character works
    // because there are fewer than ten.
    int next[4] = {0, 0, 0, 0};
    for (const auto& entry : log) {
        const int p = entry[0] - '0';
        EXPECT_EQ(entry.substr(2), std::to_string(next[p]++));
    }
}

TEST(ActorMailbox, SelfPushRunsAfterTheCurrentMessageNeverNested) {
    util::RunLoop loop(util::RunLoop::Type::New);
    Recorder recorder;
    auto mailbox = makeActorMailbox(loop);
    recorder.mailbox = mailbox;
    ActorHandle<Recorder> handle(recorder, mailbox);
    handle.invoke(&Recorder::pushAnother, std::string("first"));
    handle.invoke(&Recorder::note, std::string("second"));
    loop.waitForEmpty();
    // The child is pushed while second is already waiting, so it goes behind it.
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"first", "second", "first-child"}));
    EXPECT_FALSE(recorder.nested);
}

TEST(ActorMailbox, AMessageMayCloseItsOwnMailbox) {
    WorkerPoolScheduler pool(2);
    Recorder recorder;
    auto mailbox = makeActorMailbox();
    recorder.mailbox = mailbox;
    ActorHandle<Recorder> handle(recorder, mailbox);
    handle.invoke(&Recorder::closeOwn);
    // Already queued when closeOwn runs, so the close has to drop a waiting message, not just
    // refuse new ones.
    handle.invoke(&Recorder::note, std::string("never"));
    mailbox->open(pool);
    pool.waitForEmpty(0);
    handle.invoke(&Recorder::note, std::string("never either"));
    pool.waitForEmpty(0);
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"closed"});
}

TEST(ActorMailbox, CloseFromAnotherThreadWaitsForTheRunningMessage) {
    // After release, run lingers for 10 ms before setting finished, so a close that returned too
    // early would see it still false.
    struct Slow {
        std::atomic<bool> inside{false}, finished{false}, release{false};
        std::atomic<int> later{0};
        void run() {
            inside = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(10ms);
            finished = true;
        }
        void more() { ++later; }
        // Empty on purpose: only the lifetime of its argument matters.
        void probe(std::shared_ptr<int>) {}
    } slow;
    WorkerPoolScheduler pool(2);
    auto mailbox = makeActorMailbox(pool);
    ActorHandle<Slow> handle(slow, mailbox);
    handle.invoke(&Slow::run);
    // Waits behind run and must be dropped by the close, which is why later has to stay 0.
    handle.invoke(&Slow::more);
    while (!slow.inside)
        std::this_thread::sleep_for(1ms);

    std::atomic<bool> closeReturned{false};
    // A plain bool is enough because it is read only after the join. closeReturned is read while
    // the thread runs, so it has to be atomic.
    bool finishedWhenClosed = false;
    std::thread closer([&] {
        mailbox->close();
        finishedWhenClosed = slow.finished;
        closeReturned = true;
    });
    // A closed mailbox drops a push at once, destroying its message on the
    // spot; until then the probe waits in the queue behind the running message.
    while (true) {
        auto token = std::make_shared<int>(0);
        // Observes the token without owning it. Once the token is moved into the message, it
        // expires exactly when the message is destroyed.
        std::weak_ptr<int> watch = token;
        handle.invoke(&Slow::probe, std::move(token));
        if (watch.expired())
            break;
        std::this_thread::sleep_for(1ms);
    }
    // Close has begun; a close that did not wait would return within this time.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(closeReturned) << "close returned while a message was running";
    slow.release = true;
    closer.join();
    EXPECT_TRUE(finishedWhenClosed);
    handle.invoke(&Slow::more);
    pool.waitForEmpty(0);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(slow.later, 0);
}

TEST(ActorMailbox, DroppedMessagesAreDestroyedUnrun) {
    WorkerPoolScheduler pool(1);
    Sink sink;
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    {
        auto mailbox = makeActorMailbox(pool);
        ActorHandle<Sink> handle(sink, mailbox);
        mailbox->markClosed();
        handle.invoke(&Sink::take, DestructionFlag(destroyed));
        EXPECT_EQ(*destroyed, 1) << "markClosed then push: the message is destroyed at once";
    }
    {
        // Queued and never opened: freed with the mailbox.
        auto mailbox = makeActorMailbox();
        ActorHandle<Sink> handle(sink, mailbox);
        handle.invoke(&Sink::take, DestructionFlag(destroyed));
        // Closing does not free a message that is already queued: the count stays at 1 here and
        // reaches 2 when the block ends and the mailbox goes.
        mailbox->close();
        EXPECT_EQ(*destroyed, 1);
    }
    EXPECT_EQ(*destroyed, 2);
    {
        // Through a handle whose mailbox is gone: dropped, not even queued.
        ActorHandle<Sink> handle(sink, std::weak_ptr<ActorMailbox>());
        handle.invoke(&Sink::take, DestructionFlag(destroyed));
    }
    EXPECT_EQ(*destroyed, 3);
    EXPECT_EQ(sink.calls, 0);
}

TEST(ActorMailbox, AskGivesTheResultOrTheReasonItCannot) {
    WorkerPoolScheduler pool(2);
    Recorder recorder;
    auto mailbox = makeActorMailbox(pool);
    ActorHandle<Recorder> handle(recorder, mailbox);
    EXPECT_EQ(handle.ask(&Recorder::add, 2, 3).get(), 5);

    // The exception travels through the future and is rethrown by get on this thread.
    auto failing = handle.ask(&Recorder::fail);
    EXPECT_THROW(failing.get(), std::runtime_error);

    mailbox->close();
    // The message is dropped with its promise unfulfilled, which the standard library reports as
    // broken_promise.
    auto dropped = handle.ask(&Recorder::add, 1, 1);
    try {
        dropped.get();
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }

    // A worker may still hold the mailbox for a moment after its last receive.
    std::weak_ptr<ActorMailbox> watch = mailbox;
    // The handle refers to the mailbox weakly, so giving up this owner lets it expire once the
    // workers are done with it.
    mailbox.reset();
    while (!watch.expired())
        std::this_thread::sleep_for(1ms);
    auto gone = handle.ask(&Recorder::add, 1, 1);
    // A broken promise would not be caught below: future_error derives from logic_error, not from
    // runtime_error.
    try {
        gone.get();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Actor has gone away");
    }
}

TEST(ActorMailbox, AnExceptionInAMessageDoesNotStopTheMailbox) {
    // Declared before the pool, so it is still there while the worker thread can log.
    test::LogCapture log;
    WorkerPoolScheduler pool(1);
    Recorder recorder;
    auto mailbox = makeActorMailbox(pool);
    ActorHandle<Recorder> handle(recorder, mailbox);
    handle.invoke(&Recorder::fail);
    handle.invoke(&Recorder::note, std::string("after"));
    // The reply comes after every earlier message ran.
    EXPECT_EQ(handle.ask(&Recorder::add, 0, 0).get(), 0);
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"after"});
    EXPECT_TRUE(log.contains("Uncaught exception in an actor message: message failed"));
}

TEST(ActorMailbox, MessagesWaitWhileTheSchedulerIsGoneUntilReopened) {
    Recorder recorder;
    auto mailbox = makeActorMailbox();
    ActorHandle<Recorder> handle(recorder, mailbox);
    {
        // The pool dies at the end of this block, leaving a mailbox that was opened but has
        // nowhere to schedule.
        auto pool = std::make_unique<WorkerPoolScheduler>(1);
        mailbox->open(*pool);
    }
    handle.invoke(&Recorder::note, std::string("waits"));
    EXPECT_TRUE(recorder.snapshot().empty());
    WorkerPoolScheduler pool(1);
    // Opening again schedules a receive for the message that was kept.
    mailbox->open(pool);
    pool.waitForEmpty(0);
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"waits"});
}

TEST(ActorMailbox, ScheduledReceiveNeedsASharedOwner) {
    WorkerPoolScheduler pool(1);
    // On the stack the mailbox has no shared_ptr owner, so a scheduled receive could not keep it
    // alive; the call throws instead.
    ActorMailbox mailbox(pool);
    EXPECT_THROW(mailbox.scheduleReceive(std::nullopt), std::bad_weak_ptr);
}

namespace {
// A message argument that counts its destruction, unless it was moved from.
struct CountedIndex {
    CountedIndex(std::atomic<int>* destroyed, int index) : destroyed(destroyed), index(index) {}
    CountedIndex(CountedIndex&& other) noexcept
        : destroyed(std::exchange(other.destroyed, nullptr)), index(other.index) {}
    ~CountedIndex() {
        if (destroyed)
            ++*destroyed;
    }
    std::atomic<int>* destroyed;
    int index;
};

struct Mixed {
    std::vector<int> order;
    void small(CountedIndex i) { order.push_back(i.index); }
    // The text is 40 characters long, so the sum gives back the index only if it arrived whole: 3
    // + 40 - 40 = 3.
    void large(CountedIndex i, std::string text) { order.push_back(i.index + int(text.size()) - 40); }
};
}  // namespace

TEST(ActorMailbox, MessagesMovedAlongAGrowingQueueRunOnceAndAreDestroyedOnce) {
    // Small messages live in the queue itself and move when it grows; larger
    // ones are held on the heap. Either way each runs once, in order, and is
    // destroyed once, run or dropped.
    static_assert(sizeof(InvokeMessage<Mixed, decltype(&Mixed::small), CountedIndex>) <= MessageSlot::kRoom);
    static_assert(sizeof(InvokeMessage<Mixed, decltype(&Mixed::large), CountedIndex, std::string>) >
                  MessageSlot::kRoom);
    Mixed mixed;
    const std::string forty(40, 'x');
    std::atomic<int> destroyed{0};
    WorkerPoolScheduler pool(1);
    auto mailbox = makeActorMailbox();
    ActorHandle<Mixed> handle(mixed, mailbox);
    for (int i = 0; i < 100; ++i) {
        // Indexes 0, 3, up to 99 are large: 34 heap messages scattered among 66 that live in the
        // queue.
        if (i % 3 == 0) {
            handle.invoke(&Mixed::large, CountedIndex(&destroyed, i), forty);
        } else {
            handle.invoke(&Mixed::small, CountedIndex(&destroyed, i));
        }
    }
    // The temporaries passed to invoke were moved from and count nothing, so any count here comes
    // from the queue.
    EXPECT_EQ(destroyed, 0) << "a queued message was destroyed";
    mailbox->open(pool);
    pool.waitForEmpty(0);
    ASSERT_EQ(mixed.order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mixed.order[i], i);
    // The call moved each argument out: one count per message.
    EXPECT_EQ(destroyed, 100);

    // Queued behind a closed mailbox: destroyed with it, once each, unrun.
    auto closedBox = makeActorMailbox();
    ActorHandle<Mixed> closedHandle(mixed, closedBox);
    // These 40 small messages and the large one after them make 41, taking the count from 100 to
    // 141 when the mailbox is freed.
    for (int i = 0; i < 40; ++i)
        closedHandle.invoke(&Mixed::small, CountedIndex(&destroyed, i));
    closedHandle.invoke(&Mixed::large, CountedIndex(&destroyed, 0), forty);
    closedBox->close();
    EXPECT_EQ(destroyed, 100);
    closedBox.reset();
    EXPECT_EQ(destroyed, 141);
    EXPECT_EQ(mixed.order.size(), 100u);
}
