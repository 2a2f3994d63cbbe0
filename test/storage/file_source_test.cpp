/*
 * Checks that sources are created and shared by key, that requests answer on the thread that made
 * them, and that worker threads pause, resume and end in order. Factories with a numeric tag show
 * which factory made a source and how often. Thread probes write to a shared log that outlives
 * them, so a test can still read what happened once the worker is gone. Work posted to the test
 * thread runs while waitFor or settle lets its loop turn: waitFor is for things that must happen,
 * settle mainly for things that must not.
 */
#include <support/storage_test_support.hpp>
#include <support/stub_file_source.hpp>

#include <vdr/storage/cancellable_task_handle.hpp>
#include <vdr/storage/connectivity_state.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/file_source_request.hpp>
#include <vdr/storage/local_file_source.hpp>
#include <vdr/storage/source_thread.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/async_task.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace vdr;
using namespace vdr::test;

namespace {

// A source that never answers; it only counts how often it was made.
class NullSource final : public StubFileSource {
public:
    explicit NullSource(int tag_) : tag(tag_) {}
    std::unique_ptr<RequestHandle> request(const Resource&, Callback) override { return nullptr; }
    bool canRequest(const Resource&) const override { return false; }
    const int tag;
};

// The counter goes up when a source is made, not when one is looked up, so an unchanged count
// proves sharing. Two factories may share one counter. It is held by raw pointer and must outlive
// the last use of the factory.
FileSourceFactory factoryWithTag(int tag, int* made) {
    return [tag, made](const StorageOptions&, const ClientOptions&) -> std::unique_ptr<FileSource> {
        ++*made;
        return std::make_unique<NullSource>(tag);
    };
}

// Needs a non-null source made by factoryWithTag, because the cast is unchecked.
int tagOf(const std::shared_ptr<FileSource>& source) {
    return static_cast<NullSource&>(*source).tag;
}

}  // namespace

TEST(FileSourceRegistry, SharesByTypeAndKey) {
    FileSourceRegistry registry;
    int made = 0;
    registry.registerFileSourceFactory(FileSourceType::Database, factoryWithTag(1, &made));
    registry.registerFileSourceFactory(FileSourceType::Network, factoryWithTag(2, &made));
    const ClientOptions client;

    const StorageOptions base;
    // Kept for the whole test: the registry holds no strong reference, so without this owner the
    // later lookups would have nothing to share.
    auto a = registry.getFileSource(FileSourceType::Database, base, client);
    auto b = registry.getFileSource(FileSourceType::Database, base, client);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
    // The asset path is not part of the key.
    EXPECT_EQ(registry.getFileSource(FileSourceType::Database, base.clone().withAssetPath("/x"), client), a);

    // Each variant changes one part of the key and leaves the others as in base.
    const StorageOptions variants[] = {
        base.clone().withCachePath("/other.db"),
        base.clone().withApiKey("key"),
        base.clone().withTileServerOptions(TileServerOptions().withBaseURL("https://h.example")),
    };
    for (const auto& options : variants) {
        // Since a is still alive, a new source cannot be given its address, so unequal pointers
        // really mean different sources.
        EXPECT_NE(registry.getFileSource(FileSourceType::Database, options, client), a);
    }
    // One source for base and one for each of the three variants; the asset path lookup made none.
    EXPECT_EQ(made, 4);

    // Same key, other type: another source.
    auto network = registry.getFileSource(FileSourceType::Network, base, client);
    EXPECT_NE(network, a);
    EXPECT_EQ(tagOf(network), 2);
    // A type without a factory gives null rather than an exception.
    EXPECT_EQ(registry.getFileSource(FileSourceType::Asset, base, client), nullptr);
}

TEST(FileSourceRegistry, KeyText) {
    StorageOptions options;
    // The setters change the object itself, which is why tests that vary a shared const base call
    // clone() first.
    options.withApiKey("k").withCachePath("/c.db").withTileServerOptions(TileServerOptions().withBaseURL("https://b"));
    // Base URL, API key and cache path appear in this order, whatever order they were set in.
    // Comparing the full text also catches a changed separator.
    EXPECT_EQ(FileSourceRegistry::sharingKey(options), "https://b|k|/c.db|0");
}

TEST(FileSourceRegistry, WeakReferencesAndFactoryChanges) {
    FileSourceRegistry registry;
    int made = 0;
    registry.registerFileSourceFactory(FileSourceType::Database, factoryWithTag(1, &made));
    const StorageOptions options;
    const ClientOptions client;

    auto first = registry.getFileSource(FileSourceType::Database, options, client);
    std::weak_ptr<FileSource> weak = first;
    // This is the last owner, so the source dies here even though the registry still knows its
    // key.
    first.reset();
    EXPECT_TRUE(weak.expired());
    auto second = registry.getFileSource(FileSourceType::Database, options, client);
    // The expired entry was not handed out again; the lookup ran the factory a second time.
    EXPECT_EQ(made, 2);

    // A replaced factory is used for the next creation only.
    registry.registerFileSourceFactory(FileSourceType::Database, factoryWithTag(7, &made));
    // The source behind second is alive under this key, so the replaced factory is not asked and
    // the tag stays 1.
    EXPECT_EQ(tagOf(registry.getFileSource(FileSourceType::Database, options, client)), 1);
    auto other = registry.getFileSource(FileSourceType::Database, options.clone().withApiKey("x"), client);
    EXPECT_EQ(tagOf(other), 7);

    // Unregistered: a live source is still shared, a dead one is not remade.
    auto old = registry.unRegisterFileSourceFactory(FileSourceType::Database);
    // Unregistering hands back the factory it removed; doing it again gives an empty one.
    EXPECT_TRUE(bool(old));
    EXPECT_FALSE(bool(registry.unRegisterFileSourceFactory(FileSourceType::Database)));
    EXPECT_EQ(registry.getFileSource(FileSourceType::Database, options, client), second);
    // With the last owner gone and no factory left, the next lookup has nothing to share and
    // nothing to call.
    second.reset();
    EXPECT_EQ(registry.getFileSource(FileSourceType::Database, options, client), nullptr);

    // A factory that makes nothing gives null; one that throws lets the registry go on.
    registry.registerFileSourceFactory(FileSourceType::Network,
                                       [](const StorageOptions&, const ClientOptions&) { return nullptr; });
    EXPECT_EQ(registry.getFileSource(FileSourceType::Network, options, client), nullptr);
    registry.registerFileSourceFactory(FileSourceType::Network,
                                       [](const StorageOptions&, const ClientOptions&) -> std::unique_ptr<FileSource> {
                                           throw std::runtime_error("factory failed");
                                       });
    EXPECT_THROW(registry.getFileSource(FileSourceType::Network, options, client), std::runtime_error);
    // Looks up from another thread because a lock still held after the exception would block it
    // there, while a recursive lock would go unnoticed on this thread. The Database type has no
    // factory by now, hence the null.
    std::thread([&] { EXPECT_EQ(registry.getFileSource(FileSourceType::Database, options, client), nullptr); }).join();
}

// A factory that asks the same registry for another source must not deadlock, so lookups have to
// allow a nested call while a factory runs.
TEST(FileSourceRegistry, FactoriesMayReenter) {
    FileSourceRegistry registry;
    int made = 0;
    registry.registerFileSourceFactory(FileSourceType::Database, factoryWithTag(1, &made));
    std::shared_ptr<FileSource> inner;
    registry.registerFileSourceFactory(
        FileSourceType::Network, [&](const StorageOptions& o, const ClientOptions& c) -> std::unique_ptr<FileSource> {
            // Stored outside the factory, since a local pointer would let the nested source die as
            // soon as the factory returns.
            inner = registry.getFileSource(FileSourceType::Database, o, c);
            return std::make_unique<NullSource>(2);
        });
    auto outer = registry.getFileSource(FileSourceType::Network, StorageOptions(), ClientOptions());
    ASSERT_TRUE(inner);
    EXPECT_EQ(tagOf(inner), 1);
    EXPECT_EQ(tagOf(outer), 2);
}

// Uses the registry reached through get() without registering anything first, so these four types
// must come with factories of their own.
TEST(FileSourceRegistry, DefaultRegistryMakesOurSources) {
    const auto options = uniqueOptions();
    auto local = FileSourceRegistry::get().getFileSource(FileSourceType::FileSystem, options, ClientOptions());
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->canRequest(Resource::style("file:///x")));
    for (const auto type : {FileSourceType::Asset, FileSourceType::Pmtiles, FileSourceType::ResourceLoader}) {
        EXPECT_TRUE(FileSourceRegistry::get().getFileSource(type, options, ClientOptions()));
    }
}

TEST(FileSourceRequest, DestroyedBeforeTheAnswer) {
    bool called = false;
    int cancelled = 0;
    auto request = std::make_unique<FileSourceRequest>([&](Response) { called = true; });
    request->setCancelCallback([&] { ++cancelled; });
    // Taken while the request exists; the copy stays usable after the request is destroyed, which
    // the last delivery depends on.
    auto actor = request->actor();
    // Joining here fixes the order: the answer is already queued when the request is destroyed,
    // and the loop has not run in between.
    std::thread([actor] { actor.invoke(&FileSourceRequest::setResponse, Response()); }).join();
    request.reset();  // the answer is queued on this thread's loop, not yet run
    settle(50);
    EXPECT_FALSE(called);
    // Destroying a request that has had no answer runs its cancel callback, and runs it once.
    EXPECT_EQ(cancelled, 1);
    // Deliveries after the end find no mailbox.
    actor.invoke(&FileSourceRequest::setResponse, Response());
    settle(20);
    EXPECT_FALSE(called);
}

TEST(FileSourceRequest, AnswersOnTheRequesterThreadAndMayDestroyItself) {
    std::unique_ptr<FileSourceRequest> request;
    std::thread::id answeredOn;
    int answers = 0;
    request = std::make_unique<FileSourceRequest>([&](Response response) {
        ++answers;
        answeredOn = std::this_thread::get_id();
        EXPECT_EQ(*response.data, "x");
        // Comes last in the callback, because destroying the request may also destroy this lambda
        // and its captures. The code that delivers the answer must not touch the request
        // afterwards either.
        request.reset();
    });
    auto actor = request->actor();
    std::thread([actor] {
        Response response;
        response.data = std::make_shared<const std::string>("x");
        // Both answers are queued before the loop runs again, so the second is already waiting
        // when the first destroys the request.
        actor.invoke(&FileSourceRequest::setResponse, response);
        actor.invoke(&FileSourceRequest::setResponse, response);  // dropped: the first answer ended the request
    }).join();
    EXPECT_TRUE(waitFor([&] { return !request; }));
    // Gives the second message time to arrive; without the pause, a count of one would prove
    // little.
    settle(30);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

TEST(ConnectivityState, WakesSubscribersOnlyWhenComingOnline) {
    int runs = 0;
    util::AsyncTask task([&] { ++runs; });
    ConnectivityState::Subscribe(&task);
    // The steps below count wakes from an online start, so the test stops here if another state
    // was left behind.
    ASSERT_EQ(ConnectivityState::Get(), ConnectivityState::Online);

    // Setting the state it already has is no change and wakes nobody.
    ConnectivityState::Set(ConnectivityState::Online);
    settle(30);
    EXPECT_EQ(runs, 0);

    ConnectivityState::Set(ConnectivityState::Offline);
    EXPECT_EQ(ConnectivityState::Get(), ConnectivityState::Offline);
    // While the state is Offline, a report of reachability neither wakes subscribers nor counts as
    // coming online.
    ConnectivityState::Reachable();
    settle(30);
    EXPECT_EQ(runs, 0);

    ConnectivityState::Set(ConnectivityState::Online);
    // The run is awaited before the next wake, so that the two are counted separately.
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
    // Unlike Set(Online), this wakes subscribers even when the state was online already.
    ConnectivityState::Reachable();
    EXPECT_TRUE(waitFor([&] { return runs == 2; }));

    // The state keeps a raw pointer to a local task, so it has to be removed before the task goes
    // out of scope. The state itself is left Online, as it was found.
    ConnectivityState::Unsubscribe(&task);
    ConnectivityState::Reachable();
    settle(30);
    EXPECT_EQ(runs, 2);
}

namespace {

// Records on which threads it was built, used and destroyed.
struct ThreadProbe {
    // Shared between the test and the worker, so it can be read after the probe is destroyed. The
    // mutex is needed while both threads are running.
    struct Log {
        std::mutex mutex;
        std::thread::id built, destroyed;
        std::vector<int> received;
    };

    // The unused int shows that the thread wrapper passes several constructor arguments on to the
    // worker.
    ThreadProbe(std::shared_ptr<Log> log_, int) : log(std::move(log_)) {
        std::lock_guard lock(log->mutex);
        log->built = std::this_thread::get_id();
    }
    ~ThreadProbe() {
        std::lock_guard lock(log->mutex);
        log->destroyed = std::this_thread::get_id();
    }
    void receive(int value) {
        std::lock_guard lock(log->mutex);
        log->received.push_back(value);
    }
    std::thread::id where() { return std::this_thread::get_id(); }

    std::shared_ptr<Log> log;
};

}  // namespace

TEST(SourceThread, WorkerLivesOnItsOwnThreadAndQueuesEarlyMessages) {
    auto log = std::make_shared<ThreadProbe::Log>();
    std::thread::id workerThread;
    {
        SourceThread<ThreadProbe> thread("veldra_thread_priority_file", "Probe", log, 0);
        for (int i = 0; i < 50; ++i)
            thread.actor().invoke(&ThreadProbe::receive, i);
        // Also acts as a barrier: messages run in order, so once this answer is back the fifty
        // before it have been received.
        workerThread = thread.actor().ask(&ThreadProbe::where).get();
        EXPECT_NE(workerThread, std::this_thread::get_id());
    }
    // The block has ended the thread, so the log is read without its mutex from here on.
    EXPECT_EQ(log->built, workerThread);
    EXPECT_EQ(log->destroyed, workerThread);
    ASSERT_EQ(log->received.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(log->received[i], i);
}

TEST(SourceThread, PauseHoldsMessagesUntilResume) {
    auto log = std::make_shared<ThreadProbe::Log>();
    SourceThread<ThreadProbe> thread("veldra_thread_priority_file", "Probe", log, 0);
    thread.pause();
    thread.pause();  // ignored
    thread.actor().invoke(&ThreadProbe::receive, 1);
    auto answer = thread.actor().ask(&ThreadProbe::where);
    // A plain sleep is enough, since nothing is expected on this thread's own loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(log->mutex);
        EXPECT_TRUE(log->received.empty());
    }
    // Polls without waiting; a timeout means the question is still queued behind the pause.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    thread.resume();
    thread.resume();  // ignored
    // The value was queued before the question, so it has been received once the answer arrives.
    answer.get();
    // Declared after thread and therefore released before it. In the other order the probe's
    // destructor would wait for this mutex while the test waits for the thread.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->received, std::vector<int>{1});
}

TEST(SourceThread, DestroyingAPausedThreadResumesItFirst) {
    auto log = std::make_shared<ThreadProbe::Log>();
    std::thread::id mainThread = std::this_thread::get_id();
    {
        SourceThread<ThreadProbe> thread("veldra_thread_priority_file", "Probe", log, 0);
        // If the destructor waited for the worker without resuming it, the end of this block would
        // hang.
        thread.pause();
        thread.actor().invoke(&ThreadProbe::receive, 5);
    }
    EXPECT_NE(log->destroyed, mainThread);
    EXPECT_EQ(log->destroyed, log->built);
}

namespace {

// A worker that is handed the only owner of its own thread and lets it go.
struct SelfReleasingProbe {
    SelfReleasingProbe(std::shared_ptr<ThreadProbe::Log> log_, int) : log(std::move(log_)) {
        std::lock_guard lock(log->mutex);
        log->built = std::this_thread::get_id();
    }
    ~SelfReleasingProbe() {
        std::lock_guard lock(log->mutex);
        log->destroyed = std::this_thread::get_id();
    }
    // Closes a cycle: the worker now owns the thread object that keeps the worker running. Only
    // release() breaks it.
    void adopt(std::shared_ptr<SourceThread<SelfReleasingProbe>> thread) { owner = std::move(thread); }
    // Runs the thread object's destructor on the very thread it manages, where joining would mean
    // waiting for itself. On a second call the owner is already null and the reset does nothing.
    void release() {
        owner.reset();
        // The worker is still whole after its thread's owner went.
        std::lock_guard lock(log->mutex);
        // Logs how many entries came before, so two calls leave 0 and then 1.
        log->received.push_back(int(log->received.size()));
    }

    std::shared_ptr<ThreadProbe::Log> log;
    std::shared_ptr<SourceThread<SelfReleasingProbe>> owner;
};

}  // namespace

TEST(SourceThread, DestroyedByItsOwnWorkerTheThreadEndsByItself) {
    auto log = std::make_shared<ThreadProbe::Log>();
    std::weak_ptr<SourceThread<SelfReleasingProbe>> alive;
    {
        auto thread =
            std::make_shared<SourceThread<SelfReleasingProbe>>("veldra_thread_priority_file", "Probe", log, 0);
        alive = thread;
        // Copied out first, because the next line moves the pointer away and thread is null after
        // that.
        const auto actor = thread->actor();
        actor.invoke(&SelfReleasingProbe::adopt, std::move(thread));
        actor.invoke(&SelfReleasingProbe::release);
        // Queued behind the drop: it still finds the worker whole.
        actor.invoke(&SelfReleasingProbe::release);
    }
    // Nobody is left to join the thread, so its end is polled. A default thread id stands for no
    // thread, which is the value until the destructor has logged its own.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(log->mutex);
        return log->destroyed != std::thread::id();
    }));
    EXPECT_TRUE(alive.expired());
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->destroyed, log->built);
    EXPECT_NE(log->destroyed, std::this_thread::get_id());
    EXPECT_EQ(log->received, (std::vector<int>{0, 1}));
}

TEST(LocalFileSource, PausedSourceAnswersAfterResume) {
    QTemporaryDir dir;
    const auto path = dir.filePath("a.txt").toStdString();
    writeFile(path, "abc");
    LocalFileSource source{StorageOptions(), ClientOptions()};
    source.pause();
    Collector collector;
    // The handle is kept because dropping it would cancel the request.
    auto handle = source.request(Resource::style("file://" + path), collector.callback());
    std::string seenAsset;
    // Reading the options may have to wait for the paused worker. On this thread that could block
    // before resume() is reached.
    std::thread getter([&] { seenAsset = source.getResourceOptions().assetPath(); });
    settle(80);
    EXPECT_TRUE(collector.responses.empty());
    source.resume();
    // Must come before seenAsset is read, as the other thread writes it without a lock.
    getter.join();
    EXPECT_EQ(seenAsset, ".");
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(*collector.responses[0].data, "abc");
}

TEST(LocalFileSource, OptionsAreForwarded) {
    LocalFileSource source{StorageOptions(), ClientOptions()};
    // Replaces the options given at construction; the getters must return the new values, not the
    // first ones.
    source.setResourceOptions(StorageOptions().withAssetPath("/assets"));
    source.setClientOptions(ClientOptions().withName("app").withVersion("2"));
    EXPECT_EQ(source.getResourceOptions().assetPath(), "/assets");
    EXPECT_EQ(source.getClientOptions().name(), "app");
    EXPECT_EQ(source.getClientOptions().version(), "2");
}

TEST(CancellableTaskHandle, CancelsTheQueuedTask) {
    // The cast is unchecked and relies on this thread's scheduler being a RunLoop.
    auto* loop = static_cast<util::RunLoop*>(Scheduler::current());
    int ran = 0;
    auto kept = std::make_shared<util::WorkTask>([&] { ++ran; });
    // Adds 10 where the other task adds 1, so the total tells which ran: 1 for kept alone, 10 for
    // dropped alone, 11 for both.
    auto dropped = std::make_shared<util::WorkTask>([&] { ran += 10; });
    loop->push(util::RunLoop::Priority::Default, kept);
    loop->push(util::RunLoop::Priority::Default, dropped);
    auto keepHandle = std::make_unique<CancellableTaskHandle>(kept);
    // The temporary handle is destroyed at once, which cancels its task while it is still queued.
    // The other handle lives until the end of the test.
    std::make_unique<CancellableTaskHandle>(dropped).reset();
    EXPECT_TRUE(waitFor([&] { return ran > 0; }));
    settle(20);
    EXPECT_EQ(ran, 1);
}
