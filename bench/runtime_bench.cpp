// Throughput of the runtime's message and task paths, each beside Qt's own
// mechanism for the same job, printed as ratios at the end.
#include <vdr/actor/actor_handle.hpp>
#include <vdr/actor/mailbox.hpp>
#include <vdr/actor/scheduler.hpp>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "support/allocation_counter.hpp"
#include "support/in_turns.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;

namespace {

// A round is 4 x 16384 = 65536 messages, the same number as kTasks. 16384 is a multiple of 64, so
// over a round each receiver gets 256 messages from each producer, 1024 in all.
constexpr int kProducers = 4;
constexpr int kActors = 64;
constexpr int kMessagesPerProducer = 16384;
constexpr int kTags = 8;
constexpr int kTasks = 65536;

// Spins, yielding its time slice, until the count is reached. Relaxed loads are enough because
// only the number matters and no other data is read on the strength of it. There is no timeout: a
// message that never runs leaves the caller here for good.
void waitFor(const std::atomic<int>& count, int target) {
    while (count.load(std::memory_order_relaxed) < target)
        std::this_thread::yield();
}

// Holds a pointer so that it can be copied into a vector; all copies add to the one shared total.
struct Counter {
    std::atomic<int>* count;
    void hit() { count->fetch_add(1, std::memory_order_relaxed); }
};

// The mailboxes of the message cases: 64 counters on the background pool.
class MailboxSide {
public:
    // actors_ gets its full size before the loop and never grows, so the reference passed with
    // each handle keeps pointing at a live element.
    explicit MailboxSide(std::atomic<int>& count) : pool_(Scheduler::background()), actors_(kActors, Counter{&count}) {
        for (auto& actor : actors_) {
            mailboxes_.push_back(makeActorMailbox(*pool_));
            handles_.emplace_back(actor, mailboxes_.back());
        }
    }
    // Runs before any member is destroyed, so the mailboxes are closed while the actors still
    // exist.
    ~MailboxSide() {
        for (auto& mailbox : mailboxes_)
            mailbox->close();
    }
    // Called by several producers at once; the vector itself is only read.
    void send(int i) { handles_[i % kActors].invoke(&Counter::hit); }

private:
    // Declared first: the constructor body needs the pool to make the mailboxes, and it is
    // released after the other members.
    std::shared_ptr<Scheduler> pool_;
    std::vector<Counter> actors_;
    std::vector<std::shared_ptr<ActorMailbox>> mailboxes_;
    std::vector<ActorHandle<Counter>> handles_;
};

// Qt's counterpart: 64 receivers spread over four threads with event loops.
class QtSide {
public:
    explicit QtSide(std::atomic<int>& count) : count_(count) {
        for (int t = 0; t < 4; ++t) {
            threads_.push_back(std::make_unique<QThread>());
            threads_.back()->start();
        }
        // Receiver a goes to thread a % 4, which gives 16 to each. moveToThread has to be called
        // from the thread the object lives in, here the constructing one.
        for (int a = 0; a < kActors; ++a) {
            receivers_.push_back(std::make_unique<QObject>());
            receivers_.back()->moveToThread(threads_[a % 4].get());
        }
    }
    // quit ends the event loop and wait blocks until the thread has finished; a QThread must not
    // be destroyed while it still runs.
    ~QtSide() {
        for (auto& thread : threads_) {
            thread->quit();
            thread->wait();
        }
        // Destroyed here, after their threads stopped.
        receivers_.clear();
    }
    // The queued connection posts the functor to the receiver's event loop instead of running it
    // in the producer. It refers to the caller's counter, which therefore has to outlive this
    // object.
    void send(int i) {
        QMetaObject::invokeMethod(
            receivers_[i % kActors].get(), [&count = count_] { count.fetch_add(1, std::memory_order_relaxed); },
            Qt::QueuedConnection);
    }

private:
    std::atomic<int>& count_;
    std::vector<std::unique_ptr<QThread>> threads_;
    std::vector<std::unique_ptr<QObject>> receivers_;
};

// Four producers each send their share round robin over the 64 receivers;
// returns once every message ran.
template <typename Side>
void sendAll(Side& side, std::atomic<int>& count) {
    // The reset relies on the previous round being over, which the wait at the end of each call
    // ensures.
    count = 0;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Producer p starts p receivers further on, so the four do not all begin with the same
        // one: producer 3 starts 3, 4, 5. p is captured by value because the loop changes it.
        producers.emplace_back([&side, p] {
            for (int i = 0; i < kMessagesPerProducer; ++i)
                side.send(i + p);
        });
    }
    // Joined before the vector goes, as destroying a joinable std::thread terminates the program.
    // After this everything is sent, though not necessarily run.
    for (auto& t : producers)
        t.join();
    waitFor(count, kProducers * kMessagesPerProducer);
}

void BM_MailboxMessages(benchmark::State& state) {
    std::atomic<int> count{0};
    MailboxSide side(count);
    for (auto _ : state)
        sendAll(side, count);
    state.SetItemsProcessed(state.iterations() * kProducers * kMessagesPerProducer);
}
// Real time, because the messages run on other threads, whose work the benchmark thread's CPU time
// would leave out.
BENCHMARK(BM_MailboxMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QtQueuedInvoke(benchmark::State& state) {
    std::atomic<int> count{0};
    QtSide side(count);
    for (auto _ : state)
        sendAll(side, count);
    state.SetItemsProcessed(state.iterations() * kProducers * kMessagesPerProducer);
}
BENCHMARK(BM_QtQueuedInvoke)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both in turns (support/in_turns.hpp): run one after the other, a shared
// machine swung Qt's rate 3x between runs while the mailbox's swung less.
void BM_MailboxAgainstQtInTurns(benchmark::State& state) {
    std::atomic<int> mailboxCount{0}, qtCount{0};
    MailboxSide mailboxes(mailboxCount);
    QtSide qt(qtCount);
    // The first callable is reported as engine, the second as peer; the counters below depend on
    // that order.
    const auto times = bench::timeInTurns(
        state, [&] { sendAll(mailboxes, mailboxCount); }, [&] { sendAll(qt, qtCount); });
    const double messages = double(state.iterations()) * kProducers * kMessagesPerProducer;
    // For example, one iteration of 65536 messages in 0.01 s gives 6553600 per second.
    const auto rate = [&](std::chrono::steady_clock::duration d) {
        return messages / std::chrono::duration<double>(d).count();
    };
    state.counters["mailbox_per_s"] = rate(times.engine);
    state.counters["qt_per_s"] = rate(times.peer);
    // The message count cancels out, leaving peer time over engine time: above 1 the mailbox is
    // faster.
    state.counters["ratio"] = rate(times.engine) / rate(times.peer);
    state.counters["mailbox_allocs_per_msg"] = double(times.engineAllocations) / messages;
    state.counters["qt_allocs_per_msg"] = double(times.peerAllocations) / messages;
}
BENCHMARK(BM_MailboxAgainstQtInTurns)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PoolEmptyTasksOverEightTags(benchmark::State& state) {
    auto pool = Scheduler::background();
    std::atomic<int> count{0};
    for (auto _ : state) {
        count = 0;
        for (int i = 0; i < kTasks; ++i) {
            // Tags 1000 to 1007 in rotation, 8192 tasks each, all scheduled from the benchmark
            // thread.
            pool->schedule(std::uint64_t(1000 + i % kTags),
                           [&count] { count.fetch_add(1, std::memory_order_relaxed); });
        }
        // Also keeps count alive for the tasks, which refer to it on this stack frame.
        waitFor(count, kTasks);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PoolEmptyTasksOverEightTags)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QThreadPoolEmptyTasks(benchmark::State& state) {
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::atomic<int> count{0};
    for (auto _ : state) {
        count = 0;
        // The same increment as in the tagged case, so the two differ in scheduling and not in the
        // work done; here waitForDone tells when the round is over.
        for (int i = 0; i < kTasks; ++i)
            pool.start([&count] { count.fetch_add(1, std::memory_order_relaxed); });
        pool.waitForDone();
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_QThreadPoolEmptyTasks)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's items per second, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Set through SetItemsProcessed; the case in turns does not call it and is passed over
            // here.
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            // With repetitions the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Later entries overwrite earlier ones, so a median reported after its repetitions is
            // what stays.
            if (run.run_type == Run::RT_Iteration || median)
                rates[run.run_name.function_name] = it->second.value;
        }
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            // Only the case in turns sets these counters, so other runs add nothing.
            for (const char* name :
                 {"ratio", "mailbox_per_s", "qt_per_s", "mailbox_allocs_per_msg", "qt_allocs_per_msg"}) {
                auto counter = run.counters.find(name);
                if (counter != run.counters.end())
                    inTurns[name] = counter->second.value;
            }
        }
    }
    // Keyed by the bare function name, without suffixes such as the real-time one, so that main
    // can look it up by the plain name.
    std::map<std::string, double> rates;
    // The counters of the case in turns (the median with repetitions).
    std::map<std::string, double> inTurns;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing when either benchmark did not run, as under a filter, or when the divisor is
    // zero. Rates of 3000000 and 1500000 print 2.00.
    auto ratio = [&](const char* ours, const char* qt) {
        auto a = reporter.rates.find(ours), b = reporter.rates.find(qt);
        if (a == reporter.rates.end() || b == reporter.rates.end() || b->second == 0)
            return;
        std::printf("%s / %s: %.2f (%.0f vs %.0f per second)\n", ours, qt, a->second / b->second, a->second, b->second);
    };
    ratio("BM_MailboxMessages", "BM_QtQueuedInvoke");
    ratio("BM_PoolEmptyTasksOverEightTags", "BM_QThreadPoolEmptyTasks");
    // The five counters are set together, so finding one means the lookups below do not insert
    // zeros.
    if (reporter.inTurns.count("ratio")) {
        std::printf("mailbox / Qt in turns: %.2f (%.0f vs %.0f per second; allocations per message %.2f vs %.2f)\n",
                    reporter.inTurns["ratio"], reporter.inTurns["mailbox_per_s"], reporter.inTurns["qt_per_s"],
                    reporter.inTurns["mailbox_allocs_per_msg"], reporter.inTurns["qt_allocs_per_msg"]);
    }
    benchmark::Shutdown();
    return 0;
}
