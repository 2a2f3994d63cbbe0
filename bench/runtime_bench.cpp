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

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;

namespace {

constexpr int kProducers = 4;
constexpr int kActors = 64;
constexpr int kMessagesPerProducer = 16384;
constexpr int kTags = 8;
constexpr int kTasks = 65536;

void waitFor(const std::atomic<int>& count, int target) {
    while (count.load(std::memory_order_relaxed) < target)
        std::this_thread::yield();
}

struct Counter {
    std::atomic<int>* count;
    void hit() { count->fetch_add(1, std::memory_order_relaxed); }
};

void BM_MailboxMessages(benchmark::State& state) {
    auto pool = Scheduler::background();
    std::atomic<int> count{0};
    std::vector<Counter> actors(kActors, Counter{&count});
    std::vector<std::shared_ptr<ActorMailbox>> mailboxes;
    std::vector<ActorHandle<Counter>> handles;
    for (auto& actor : actors) {
        mailboxes.push_back(makeActorMailbox(*pool));
        handles.emplace_back(actor, mailboxes.back());
    }
    for (auto _ : state) {
        count = 0;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kMessagesPerProducer; ++i)
                    handles[(i + p) % kActors].invoke(&Counter::hit);
            });
        }
        for (auto& t : producers)
            t.join();
        waitFor(count, kProducers * kMessagesPerProducer);
    }
    for (auto& mailbox : mailboxes)
        mailbox->close();
    state.SetItemsProcessed(state.iterations() * kProducers * kMessagesPerProducer);
}
BENCHMARK(BM_MailboxMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QtQueuedInvoke(benchmark::State& state) {
    // Qt's counterpart: receivers spread over four threads with event loops.
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<std::unique_ptr<QObject>> receivers;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<QThread>());
        threads.back()->start();
    }
    for (int a = 0; a < kActors; ++a) {
        receivers.push_back(std::make_unique<QObject>());
        receivers.back()->moveToThread(threads[a % 4].get());
    }
    std::atomic<int> count{0};
    for (auto _ : state) {
        count = 0;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kMessagesPerProducer; ++i) {
                    QMetaObject::invokeMethod(
                        receivers[(i + p) % kActors].get(), [&count] { count.fetch_add(1, std::memory_order_relaxed); },
                        Qt::QueuedConnection);
                }
            });
        }
        for (auto& t : producers)
            t.join();
        waitFor(count, kProducers * kMessagesPerProducer);
    }
    for (auto& thread : threads) {
        thread->quit();
        thread->wait();
    }
    for (std::size_t a = 0; a < receivers.size(); ++a) {
        // Destroyed here, after their threads stopped.
        receivers[a].reset();
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kMessagesPerProducer);
}
BENCHMARK(BM_QtQueuedInvoke)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PoolEmptyTasksOverEightTags(benchmark::State& state) {
    auto pool = Scheduler::background();
    std::atomic<int> count{0};
    for (auto _ : state) {
        count = 0;
        for (int i = 0; i < kTasks; ++i) {
            pool->schedule(std::uint64_t(1000 + i % kTags),
                           [&count] { count.fetch_add(1, std::memory_order_relaxed); });
        }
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
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            // With repetitions the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                rates[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* qt) {
        auto a = reporter.rates.find(ours), b = reporter.rates.find(qt);
        if (a == reporter.rates.end() || b == reporter.rates.end() || b->second == 0)
            return;
        std::printf("%s / %s: %.2f (%.0f vs %.0f per second)\n", ours, qt, a->second / b->second, a->second, b->second);
    };
    ratio("BM_MailboxMessages", "BM_QtQueuedInvoke");
    ratio("BM_PoolEmptyTasksOverEightTags", "BM_QThreadPoolEmptyTasks");
    benchmark::Shutdown();
    return 0;
}
