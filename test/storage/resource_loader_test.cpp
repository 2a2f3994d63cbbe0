/*
 * Runs the resource loader against recording fakes that replace the file sources in the
 * process-wide registry. Tests that change the registry do so before they ask it for a loader;
 * they then send a request and wait until a collector holds the expected number of answers. The
 * fakes are called on the loader's thread, so what they see goes into a mutex-guarded log shared
 * by the factory, its sources, their handles and the fixture. Keeping a request handle keeps the
 * request going, and dropping it cancels the answer. Canned answers are looked up when a fake is
 * asked, so they must be in place before the request is sent.
 */
#include <support/storage_test_support.hpp>
#include <support/stub_file_source.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/resource_loader.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;

namespace {

// What a fake source saw, readable from the test thread.
struct SourceLog {
    // The accessors below take this lock and return counts or copies, so a test gets no reference
    // into a vector that the source's thread may still be growing.
    std::mutex mutex;
    std::vector<Resource> requests;
    std::vector<std::pair<Resource, Response>> forwards;
    // Goes up in the handle's destructor, which lets a test observe a cancellation that produces
    // no response.
    int handlesDestroyed = 0;
    // Overwritten by each request, so it names the thread of the latest one.
    std::thread::id thread;

    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // at() throws on a bad index, so asking for a request that did not arrive ends the test
    // instead of reading past the end.
    Resource request(std::size_t i) {
        std::lock_guard lock(mutex);
        return requests.at(i);
    }
    std::size_t forwardCount() {
        std::lock_guard lock(mutex);
        return forwards.size();
    }
    int destroyed() {
        std::lock_guard lock(mutex);
        return handlesDestroyed;
    }
};

using Answer = std::function<std::optional<Response>(const Resource&)>;

// Answers on the calling thread's scheduler, later, unless its handle is gone.
class FakeSource final : public StubFileSource {
public:
    FakeSource(std::function<bool(const Resource&)> accepts_, Answer answer_, std::shared_ptr<SourceLog> log_)
        : accepts(std::move(accepts_)), answer(std::move(answer_)), log(std::move(log_)) {}

    // Cancellation works through the shared flag: the destructor clears it, and the scheduled
    // answer looks at it before calling back.
    class Handle final : public RequestHandle {
    public:
        explicit Handle(std::shared_ptr<SourceLog> log_) : log(std::move(log_)) {}
        ~Handle() override {
            *alive = false;
            std::lock_guard lock(log->mutex);
            ++log->handlesDestroyed;
        }
        // Shared with the scheduled task, which may run after the handle is gone and must still be
        // able to read the flag.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        std::shared_ptr<SourceLog> log;
        Callback pending;  // a request that is never answered still holds its callback
    };

    std::unique_ptr<RequestHandle> request(const Resource& resource, Callback callback) override {
        {
            // Recorded before the answer is looked up, so unanswered requests count too. The scope
            // ends before answer() runs, which takes the fixture's own mutex; the two locks are
            // not held together.
            std::lock_guard lock(log->mutex);
            log->requests.push_back(resource);
            log->thread = std::this_thread::get_id();
        }
        auto handle = std::make_unique<Handle>(log);
        // Whatever the callback has captured now lives as long as this handle, which the
        // cancellation test relies on.
        handle->pending = callback;
        // An empty answer stands for a source that stays silent: nothing is scheduled, but the
        // caller still gets a handle.
        if (auto response = answer(resource)) {
            // Scheduling instead of calling directly means the caller already holds the handle
            // when the answer comes. It also requires a scheduler on the calling thread.
            // Everything is captured by value, because the locals are gone by then.
            Scheduler::current()->schedule([alive = handle->alive, callback, response = *response] {
                if (*alive)
                    callback(response);
            });
        }
        return handle;
    }
    // Records the pair and nothing more; the completion function is left unnamed and is not
    // called.
    void forward(const Resource& resource, const Response& response, std::function<void()>) override {
        std::lock_guard lock(log->mutex);
        log->forwards.emplace_back(resource, response);
    }
    bool canRequest(const Resource& resource) const override { return accepts(resource); }

private:
    std::function<bool(const Resource&)> accepts;
    Answer answer;
    std::shared_ptr<SourceLog> log;
};

Response withData(const std::string& text) {
    Response response;
    response.data = std::make_shared<const std::string>(text);
    return response;
}

// Compares suffixes in list order. For "x:m" and {":a", ":m"} the first tag fails and the second
// matches; an empty list gives false.
bool endsWithAny(const std::string& url, std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
        if (url.ends_with(tag))
            return true;
    }
    return false;
}

// Installs fake factories on the process-wide registry for the test's life.
class LoaderTest : public ::testing::Test {
protected:
    // Puts back what install() and remove() took out, so the next test in this process finds the
    // registry as it was.
    void TearDown() override {
        for (auto& [type, factory] : saved) {
            if (factory) {
                FileSourceRegistry::get().registerFileSourceFactory(type, std::move(factory));
            } else {
                // An empty saved factory means the type had none before the test, so the fake is
                // taken out and nothing takes its place.
                FileSourceRegistry::get().unRegisterFileSourceFactory(type);
            }
        }
    }

    // Replaces the factory for a type with one that builds fakes. Installing a type again starts a
    // new log, which log() then returns.
    void install(FileSourceType type, std::function<bool(const Resource&)> accepts, Answer answer) {
        auto& registry = FileSourceRegistry::get();
        // Saved on the first change of a type only. A second save would store the fake as if it
        // were the original, and TearDown would put the fake back.
        if (!saved.count(type))
            saved[type] = registry.unRegisterFileSourceFactory(type);
        auto log = std::make_shared<SourceLog>();
        logs[type] = log;
        // The log is captured by value, so several sources built by this factory would all write
        // to the one the fixture reads.
        registry.registerFileSourceFactory(type, [accepts, answer, log](const StorageOptions&, const ClientOptions&) {
            return std::make_unique<FakeSource>(accepts, answer, log);
        });
    }
    void remove(FileSourceType type) {
        auto& registry = FileSourceRegistry::get();
        if (!saved.count(type))
            saved[type] = registry.unRegisterFileSourceFactory(type);
        // Needed when the type was saved earlier: then the branch above is skipped and the
        // installed fake is still registered.
        registry.unRegisterFileSourceFactory(type);
    }

    // Cache and network fakes: the cache answers from `cached`, the network with `network`.
    void installCacheAndNetwork() {
        install(
            FileSourceType::Database,
            [](const Resource& r) { return r.hasLoadingMethod(Resource::LoadingMethod::CacheOnly); },
            [this](const Resource& r) -> std::optional<Response> {
                // This lambda runs on the loader's thread, while the map belongs to the fixture.
                std::lock_guard lock(mutex);
                if (auto it = cached.find(r.url); it != cached.end())
                    return it->second;
                // A miss carries both an error and noContent. Tests compare this message to show
                // that the miss reached the caller untouched.
                Response miss = errorResponse(Reason::NotFound, "Not found in offline database");
                miss.noContent = true;
                return miss;
            });
        install(
            FileSourceType::Network,
            [](const Resource& r) { return r.hasLoadingMethod(Resource::LoadingMethod::NetworkOnly); },
            [this](const Resource&) -> std::optional<Response> {
                std::lock_guard lock(mutex);
                return network;
            });
    }

    // Call this after install() and remove(), so that the loader is requested with the wanted
    // factories in place.
    std::shared_ptr<FileSource> makeLoader() {
        return FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, uniqueOptions(),
                                                       ClientOptions());
    }

    // Throws for a type that was not installed in this test.
    SourceLog& log(FileSourceType type) { return *logs.at(type); }

    // Original factories, empty ones included. The presence of a key, not its value, tells that a
    // type was already saved.
    std::map<FileSourceType, FileSourceFactory> saved;
    std::map<FileSourceType, std::shared_ptr<SourceLog>> logs;
    std::mutex mutex;
    std::map<std::string, Response> cached;
    // An empty optional makes the network silent. A test that leaves this alone gets the body
    // "network".
    std::optional<Response> network = withData("network");
};

}  // namespace

// The accepted suffixes are nested: each later local source also takes what the earlier ones take.
// "x:m" is accepted by mbtiles, pmtiles and file, so the answer "mbtiles" proves that it is asked
// before the other two.
TEST_F(LoaderTest, DispatchOrder) {
    const auto data = [](const char* name) {
        return [name](const Resource&) -> std::optional<Response> { return withData(name); };
    };
    install(
        FileSourceType::Asset, [](const Resource& r) { return endsWithAny(r.url, {":a"}); }, data("asset"));
    install(
        FileSourceType::Mbtiles,
        [](const Resource& r) {
            return endsWithAny(r.url, {":a", ":m"});
        },
        data("mbtiles"));
    install(
        FileSourceType::Pmtiles,
        [](const Resource& r) {
            return endsWithAny(r.url, {":a", ":m", ":p"});
        },
        data("pmtiles"));
    install(
        FileSourceType::FileSystem,
        [](const Resource& r) {
            return endsWithAny(r.url, {":a", ":m", ":p", ":f"});
        },
        data("file"));
    installCacheAndNetwork();
    auto loader = makeLoader();
    EXPECT_TRUE(loader->supportsCacheOnlyRequests());

    const std::pair<const char*, const char*> cases[] = {
        {"x:a", "asset"}, {"x:m", "mbtiles"}, {"x:p", "pmtiles"}, {"x:f", "file"}};
    for (const auto& [url, source] : cases) {
        Collector collector;
        // The handle must stay in scope until the answer is in, since dropping it would cancel the
        // request.
        auto handle = loader->request(Resource::style(url), collector.callback());
        ASSERT_TRUE(collector.waitForCount(1)) << url;
        EXPECT_EQ(*collector.responses[0].data, source);
    }
    for (const auto type :
         {FileSourceType::Asset, FileSourceType::Mbtiles, FileSourceType::Pmtiles, FileSourceType::FileSystem}) {
        // The file source accepts all four URLs yet saw one, so a request stops at the first
        // source that takes it.
        EXPECT_EQ(log(type).requestCount(), 1u);
    }
    // Local schemes never touch the cache or the network.
    EXPECT_EQ(log(FileSourceType::Database).requestCount(), 0u);
    EXPECT_EQ(log(FileSourceType::Network).requestCount(), 0u);

    // Anything else: the cache first, then the network.
    Collector collector;
    // No local suffix matches "x:d" and the cache is empty, so the miss is swallowed and the
    // network's body is the first answer delivered.
    auto handle = loader->request(Resource::style("x:d"), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(*collector.responses[0].data, "network");
    EXPECT_EQ(log(FileSourceType::Database).requestCount(), 1u);
    EXPECT_EQ(log(FileSourceType::Network).requestCount(), 1u);
    // Sources are asked on the loader's thread, answers come back on ours.
    EXPECT_NE(log(FileSourceType::Network).thread, std::this_thread::get_id());
    EXPECT_EQ(collector.threads[0], std::this_thread::get_id());
}

// With neither cache nor network registered, "foo" has no taker, while "file" URLs still have the
// local file source.
TEST_F(LoaderTest, UnsupportedResource) {
    remove(FileSourceType::Database);
    remove(FileSourceType::Network);
    remove(FileSourceType::Mbtiles);
    auto loader = makeLoader();
    EXPECT_FALSE(loader->supportsCacheOnlyRequests());
    EXPECT_FALSE(loader->canRequest(Resource::style("foo://x")));
    EXPECT_TRUE(loader->canRequest(Resource::style("file:///x")));
    Collector collector;
    auto handle = loader->request(Resource::style("foo://x"), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    // Leaves time for a wrong second answer to turn up before the size is checked.
    settle(50);
    ASSERT_EQ(collector.responses.size(), 1u);
    const auto& response = collector.responses[0];
    EXPECT_TRUE(response.noContent);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->reason, Reason::Other);
    EXPECT_EQ(response.error->message, "Unsupported resource request.");
}

// One request gives two answers: the cached body at once, then the result of asking the network
// whether it is still current.
TEST_F(LoaderTest, UsableCachedCopyThenNetwork) {
    installCacheAndNetwork();
    Response copy = withData("cached");
    copy.etag = "e1";
    copy.modified = util::now() - std::chrono::hours(2);
    copy.expires = util::now() + std::chrono::hours(1);
    cached["http://h/s.json"] = copy;
    Response notModified;
    notModified.notModified = true;
    network = notModified;

    auto loader = makeLoader();
    Collector collector;
    std::size_t forwardsAtSecond = 0;
    auto callback = collector.callback();
    // The wrapper looks at the collector before passing the answer on, so a size of 1 means that
    // the second answer is arriving. It captures locals by reference; the handle is declared after
    // them and is therefore destroyed first.
    auto handle = loader->request(Resource::style("http://h/s.json"), [&](Response r) {
        if (collector.responses.size() == 1)
            forwardsAtSecond = log(FileSourceType::Database).forwardCount();
        callback(std::move(r));
    });
    ASSERT_TRUE(collector.waitForCount(2));
    EXPECT_EQ(*collector.responses[0].data, "cached");
    EXPECT_TRUE(collector.responses[1].notModified);
    // The network answer went to the cache before it was delivered.
    EXPECT_EQ(forwardsAtSecond, 1u);

    const auto revalidation = log(FileSourceType::Network).request(0);
    // Low because a usable copy was already delivered; the next test, where nothing was, expects
    // Regular.
    EXPECT_EQ(revalidation.priority, Resource::Priority::Low);
    EXPECT_EQ(revalidation.priorEtag, "e1");
    EXPECT_EQ(revalidation.priorModified, copy.modified);
    EXPECT_EQ(revalidation.priorExpires, copy.expires);
    // The caller already has the body, so just the etag and the times travel with the
    // revalidation.
    EXPECT_EQ(revalidation.priorData, nullptr);
}

// mustRevalidate plus an expiry one hour ago makes the copy unusable. It is held back from the
// caller and travels to the network as priorData, even though the network then fails.
TEST_F(LoaderTest, UnusableCachedCopyGoesAlongToTheNetwork) {
    installCacheAndNetwork();
    Response stale = withData("stale");
    stale.mustRevalidate = true;
    stale.expires = util::now() - std::chrono::hours(1);
    cached["http://h/t.pbf"] = stale;
    Response failed = errorResponse(Reason::Server, "HTTP status code 500");
    network = failed;

    auto loader = makeLoader();
    Collector collector;
    auto handle = loader->request(Resource::style("http://h/t.pbf"), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    settle(50);
    ASSERT_EQ(collector.responses.size(), 1u);  // nothing from the cache
    ASSERT_TRUE(collector.responses[0].error);
    EXPECT_EQ(collector.responses[0].error->reason, Reason::Server);
    const auto revalidation = log(FileSourceType::Network).request(0);
    ASSERT_TRUE(revalidation.priorData);
    EXPECT_EQ(*revalidation.priorData, "stale");
    EXPECT_EQ(revalidation.priority, Resource::Priority::Regular);
    // Errors are handed to the cache too.
    EXPECT_EQ(log(FileSourceType::Database).forwardCount(), 1u);
}

// The same miss that normally leads on to the network is the final answer when the request allows
// the cache alone.
TEST_F(LoaderTest, CacheOnlyMissIsDeliveredUnchanged) {
    installCacheAndNetwork();
    auto loader = makeLoader();
    auto resource = Resource::style("http://h/none");
    resource.loadingMethod = Resource::LoadingMethod::CacheOnly;
    Collector collector;
    auto handle = loader->request(resource, collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    settle(50);
    ASSERT_EQ(collector.responses.size(), 1u);
    EXPECT_TRUE(collector.responses[0].noContent);
    EXPECT_EQ(collector.responses[0].error->message, "Not found in offline database");
    EXPECT_EQ(log(FileSourceType::Network).requestCount(), 0u);
}

TEST_F(LoaderTest, WithoutNetworkTheCacheAnswerIsDelivered) {
    installCacheAndNetwork();
    // Installing already saved the original network factory, so this just drops the fake.
    remove(FileSourceType::Network);
    Response stale = withData("stale");
    stale.mustRevalidate = true;
    cached["http://h/stale"] = stale;
    auto loader = makeLoader();

    // Separate collectors keep the two answers apart, since both requests are under way at once.
    Collector miss, unusable;
    auto a = loader->request(Resource::style("http://h/none"), miss.callback());
    auto b = loader->request(Resource::style("http://h/stale"), unusable.callback());
    ASSERT_TRUE(miss.waitForCount(1));
    ASSERT_TRUE(unusable.waitForCount(1));
    settle(50);
    EXPECT_EQ(miss.responses.size(), 1u);
    EXPECT_TRUE(miss.responses[0].noContent);
    EXPECT_EQ(miss.responses[0].error->message, "Not found in offline database");
    ASSERT_EQ(unusable.responses.size(), 1u);
    // A copy that would be withheld while the network is asked is delivered when there is no
    // network to ask.
    EXPECT_EQ(*unusable.responses[0].data, "stale");
}

TEST_F(LoaderTest, CancellingReleasesNetworkAndCacheRequests) {
    installCacheAndNetwork();
    network.reset();  // the network never answers
    auto loader = makeLoader();
    Collector collector;
    auto handle = loader->request(Resource::style("http://h/slow"), collector.callback());
    // No response will come, so the test waits on the log until the request has reached the
    // network fake.
    ASSERT_TRUE(waitFor([&] { return log(FileSourceType::Network).requestCount() == 1; }));
    EXPECT_EQ(log(FileSourceType::Database).destroyed(), 0);  // kept alive by the network request
    // The fakes' handles may be released later on the loader's thread, hence the waits on both
    // counters instead of direct checks.
    handle.reset();
    EXPECT_TRUE(waitFor([&] { return log(FileSourceType::Network).destroyed() == 1; }));
    EXPECT_TRUE(waitFor([&] { return log(FileSourceType::Database).destroyed() == 1; }));
    settle(30);
    EXPECT_TRUE(collector.responses.empty());
}

TEST_F(LoaderTest, RangedAnswersAreNotCached) {
    installCacheAndNetwork();
    auto loader = makeLoader();
    auto resource = Resource::source("http://h/archive.pmtiles");
    resource.loadingMethod = Resource::LoadingMethod::NetworkOnly;
    resource.dataRange = DataRange(0, 126);
    Collector collector;
    auto handle = loader->request(resource, collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_EQ(*collector.responses[0].data, "network");
    EXPECT_EQ(log(FileSourceType::Database).requestCount(), 0u);  // network only
    // The earlier test shows that an answer is forwarded before it is delivered, so a forward
    // would already be counted here.
    EXPECT_EQ(log(FileSourceType::Database).forwardCount(), 0u);
}

// Installs no fakes. The options are kept in a variable because both lookups must use the same
// ones to reach the same local source.
TEST_F(LoaderTest, OptionsReachEverySource) {
    const auto options = uniqueOptions();
    auto loader = FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, options, ClientOptions());
    // The same local-file source the loader holds (same type and key).
    auto local = FileSourceRegistry::get().getFileSource(FileSourceType::FileSystem, options, ClientOptions());
    // The local source was fetched before this change and is not set directly, so the new values
    // can reach it only through the loader.
    loader->setResourceOptions(options.clone().withAssetPath("/somewhere"));
    loader->setClientOptions(ClientOptions().withName("client"));
    EXPECT_EQ(loader->getResourceOptions().assetPath(), "/somewhere");
    EXPECT_EQ(loader->getClientOptions().name(), "client");
    EXPECT_EQ(local->getResourceOptions().assetPath(), "/somewhere");
    EXPECT_EQ(local->getClientOptions().name(), "client");
}
