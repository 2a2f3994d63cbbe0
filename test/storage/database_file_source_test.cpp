/*
 * Checks DatabaseFileSource against a real database file in a temporary directory. The fixture
 * turns the source's asynchronous calls into blocking ones: data goes in through forward, comes
 * back through request, and maintenance and region calls report through promises. Some tests then
 * drop the source and open the same file with OfflineDatabase, to see what reached the disk and
 * not just what the source answers. The last test does without the fixture: it takes a resource
 * loader from the registry and follows one style from a local HTTP server into the cache and back
 * out through a 304 revalidation.
 */
#include <support/http_test_server.hpp>
#include "sqlite_test_support.hpp"
#include <support/storage_test_support.hpp>

#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/offline_database.hpp>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;

namespace {

Response withData(std::string bytes) {
    Response response;
    response.data = std::make_shared<const std::string>(std::move(bytes));
    return response;
}

class DatabaseSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.withCachePath(path);
        source = std::make_unique<DatabaseFileSource>(options, ClientOptions());
    }
    // Ends the source while the log capture and the temporary directory still exist, so nothing
    // has the database open when the directory is removed.
    void TearDown() override { source.reset(); }

    // Turns one request into a return value. The handle stays in scope until the first response is
    // in, which keeps the request alive during the wait. On a timeout the expectation fails
    // without ending the test, and a default Response is returned so that the empty vector is not
    // indexed.
    Response fetch(const Resource& resource) {
        Collector collector;
        auto handle = source->request(resource, collector.callback());
        EXPECT_TRUE(collector.waitForCount(1)) << resource.url;
        return collector.responses.empty() ? Response() : collector.responses[0];
    }
    // Stores through the source and waits until the worker did it.
    void store(const Resource& resource, const Response& response) {
        // A plain bool is enough because forward delivers its callback on the calling thread,
        // while waitFor is running. A timeout ends only this helper, not the test that called it.
        bool done = false;
        source->forward(resource, response, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    // T has to be named at the call, as it can't be deduced from a lambda passed as a
    // std::function. The tests pass lambdas with an auto parameter, which receives the matching
    // ResultCallback.
    template <typename T>
    Expected<T> wait(const std::function<void(DatabaseFileSource::ResultCallback<T>)>& call) {
        // The thread sleeps in get() without handling events and without a time limit. This suits
        // operations whose callback arrives from another thread or during the call itself; a
        // callback that needed this thread to run later would never be seen.
        std::promise<Expected<T>> promise;
        call([&](Expected<T> result) { promise.set_value(std::move(result)); });
        return promise.get_future().get();
    }
    // Same blocking scheme as wait, for operations that yield no value. A null exception_ptr means
    // success, hence the comparisons with nullptr in the tests.
    std::exception_ptr waitError(const std::function<void(DatabaseFileSource::ErrorCallback)>& call) {
        std::promise<std::exception_ptr> promise;
        call([&](std::exception_ptr error) { promise.set_value(error); });
        return promise.get_future().get();
    }

    LogCapture log;
    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in declaration
    // order.
    const std::string path = dir.filePath(QStringLiteral("cache.db")).toStdString();
    StorageOptions options = uniqueOptions();
    std::unique_ptr<DatabaseFileSource> source;
};

}  // namespace

// Both the loading method and the URL scheme decide. The same https URL is accepted as CacheOnly
// and refused as NetworkOnly, while file and asset URLs are refused even with the default loading
// method.
TEST_F(DatabaseSourceTest, CanRequestTable) {
    struct Case {
        Resource resource;
        bool expected;
    } cases[] = {
        {Resource::style("https://example.com/style.json"), true},
        {Resource(Resource::Kind::Style, "https://example.com/s.json", std::nullopt,
                  Resource::LoadingMethod::CacheOnly),
         true},
        {Resource(Resource::Kind::Style, "https://example.com/s.json", std::nullopt,
                  Resource::LoadingMethod::NetworkOnly),
         false},
        {Resource::style("file:///data/style.json"), false},
        {Resource::style("asset://style.json"), false},
        {Resource::style("mbtiles:///data/x.mbtiles"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source->canRequest(c.resource), c.expected) << c.resource.url;
}

TEST_F(DatabaseSourceTest, AnswersFromTheDatabaseOrNotFound) {
    const Resource style = Resource::style("https://example.com/style.json");
    // A miss is still answered, with an error and noContent set, so a caller waiting for a
    // response is never left hanging on an empty database.
    const Response miss = fetch(style);
    ASSERT_TRUE(miss.error);
    EXPECT_EQ(miss.error->reason, Reason::NotFound);
    EXPECT_EQ(miss.error->message, "Not found in offline database");
    EXPECT_TRUE(miss.noContent);

    store(style, withData("{\"version\":8}"));
    const Response hit = fetch(style);
    EXPECT_FALSE(hit.error);
    ASSERT_TRUE(hit.data);
    EXPECT_EQ(*hit.data, "{\"version\":8}");
}

TEST_F(DatabaseSourceTest, TransientResourcesSkipTheDatabase) {
    const Resource style = Resource::style("https://example.com/style.json");
    // The same URL is stored as an ordinary resource first, so the miss below can only come from
    // the transient flag on the request.
    store(style, withData("stored"));
    Resource transient = style;
    transient.transient = true;
    const Response answer = fetch(transient);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "Not found in offline database");

    bool called = false;
    Resource other = Resource::style("https://example.com/transient.json");
    other.transient = true;
    // For a transient resource forward drops both the write and the callback, so store() would
    // time out here. settle gives a late callback the chance to show up before the flag is
    // checked.
    source->forward(other, withData("never"), [&] { called = true; });
    settle(200);
    EXPECT_FALSE(called);
    // Asks with a resource that is not transient, since a transient request would miss even if the
    // data had been written.
    EXPECT_TRUE(fetch(Resource::style("https://example.com/transient.json")).error);
}

TEST_F(DatabaseSourceTest, UnusableCopiesCarryAnError) {
    // With mustRevalidate set and no expiry the copy can't be used as it stands. The response then
    // carries the error and the old data together, so the data is still there for a caller that
    // can revalidate it.
    Response revalidate = withData("old");
    revalidate.mustRevalidate = true;
    store(Resource::style("https://example.com/a"), revalidate);
    const Response unusable = fetch(Resource::style("https://example.com/a"));
    ASSERT_TRUE(unusable.error);
    EXPECT_EQ(unusable.error->reason, Reason::NotFound);
    EXPECT_EQ(unusable.error->message, "Cached resource is unusable");
    ASSERT_TRUE(unusable.data);
    EXPECT_EQ(*unusable.data, "old");

    // The same response with an expiry one hour ahead counts as fresh, and mustRevalidate no
    // longer makes it unusable.
    revalidate.expires = util::now() + std::chrono::hours(1);
    store(Resource::style("https://example.com/b"), revalidate);
    const Response usable = fetch(Resource::style("https://example.com/b"));
    EXPECT_FALSE(usable.error);
}

TEST_F(DatabaseSourceTest, ForwardCallbackRunsOnTheCallingThread) {
    std::thread::id ranOn;
    bool done = false;
    source->forward(Resource::style("https://example.com/x"), withData("x"), [&] {
        ranOn = std::this_thread::get_id();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DatabaseSourceTest, ReadOnlyProperty) {
    source->setProperty("read-only-mode", FeatureValue(true));
    bool done = false;
    // Completion is still reported in read-only mode although the write is skipped, so the
    // callback tells that forward has finished, not that data was stored.
    source->forward(Resource::style("https://example.com/ro"), withData("x"), [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(fetch(Resource::style("https://example.com/ro")).error);  // nothing was stored

    // The property name is known but the value is a number instead of a bool. It is refused with
    // the same message as an unknown name.
    source->setProperty("read-only-mode", FeatureValue(1));
    EXPECT_TRUE(log.waitFor("Resource provider does not support property read-only-mode", "ERROR"));
    source->setProperty("colour", FeatureValue(true));
    EXPECT_TRUE(log.waitFor("Resource provider does not support property colour", "ERROR"));
}

TEST_F(DatabaseSourceTest, MaintenanceAndRegionOperations) {
    store(Resource::style("https://example.com/a"), withData("a"));
    // Invalidating keeps the entry but makes it unusable, whereas clearing removes it. That is why
    // the error message is checked only after the clear.
    EXPECT_EQ(waitError([&](auto cb) { source->invalidateAmbientCache(cb); }), nullptr);
    EXPECT_TRUE(fetch(Resource::style("https://example.com/a")).error);  // must revalidate, expired
    EXPECT_EQ(waitError([&](auto cb) { source->clearAmbientCache(cb); }), nullptr);
    EXPECT_EQ(fetch(Resource::style("https://example.com/a")).error->message, "Not found in offline database");

    PyramidRegionDefinition definition{
        "https://example.com/style.json", GeoBounds(GeoPoint(-10, -10), GeoPoint(10, 10)), 0, 2, 1, true};
    auto created = wait<OfflineRegion>([&](auto cb) { source->createRegion(definition, {1, 2}, cb); });
    ASSERT_TRUE(created);
    auto list = wait<std::vector<OfflineRegion>>([&](auto cb) { source->listRegions(cb); });
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, created->id);
    auto updated = wait<OfflineRegionMetadata>([&](auto cb) { source->updateMetadata(created->id, {3}, cb); });
    ASSERT_TRUE(updated);
    auto read = wait<std::optional<OfflineRegion>>([&](auto cb) { source->getRegion(created->id, cb); });
    // Two layers are checked: the Expected tells whether the lookup worked, the optional inside it
    // whether a region with that id exists.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->metadata, (OfflineRegionMetadata{3}));
    // created still holds the metadata {1, 2} from before the update; invalidating and deleting
    // succeed with this older copy.
    EXPECT_EQ(waitError([&](auto cb) { source->invalidateRegion(*created, cb); }), nullptr);
    EXPECT_EQ(waitError([&](auto cb) { source->deleteRegion(*created, cb); }), nullptr);
    EXPECT_TRUE(wait<std::vector<OfflineRegion>>([&](auto cb) { source->listRegions(cb); })->empty());

    // This definition has the range 3 to 1, which runs backwards, where the valid one above has 0
    // to 2. The failure must come back through the callback as an empty Expected; an exception
    // thrown out of createRegion would escape wait and fail the test.
    auto invalid = wait<OfflineRegion>([&](auto cb) {
        source->createRegion(PyramidRegionDefinition{"s", definition.bounds, 3, 1, 1, true}, {}, cb);
    });
    EXPECT_FALSE(invalid);
    EXPECT_EQ(waitError([&](auto cb) { source->packDatabase(cb); }), nullptr);
    EXPECT_EQ(waitError([&](auto cb) { source->resetDatabase(cb); }), nullptr);
}

TEST_F(DatabaseSourceTest, DatabasePathCanChange) {
    const std::string other = dir.filePath(QStringLiteral("other.db")).toStdString();
    std::promise<void> moved;
    source->setDatabasePath(other, [&] { moved.set_value(); });
    moved.get_future().wait();
    store(Resource::style("https://example.com/moved"), withData("m"));
    // The source goes first so that its work on the file is finished before the file is opened
    // directly. The entry must then be in the new database and absent from the one at the original
    // path.
    source.reset();
    OfflineDatabase check(other, TileServerOptions());
    EXPECT_TRUE(check.get(Resource::style("https://example.com/moved")));
    OfflineDatabase first(path, TileServerOptions());
    EXPECT_FALSE(first.get(Resource::style("https://example.com/moved")));
}

// A map that goes right after its tiles arrived lets go of the source while their writes still wait
// for the database thread: they are made all the same, and the next map finds them.
TEST_F(DatabaseSourceTest, WritesStillQueuedWhenTheSourceGoesAreMade) {
    // Pausing before the 20 writes keeps them waiting, so the reset below meets a full queue.
    // Without it they might already be done and the test would prove nothing.
    source->pause();
    for (int i = 0; i < 20; ++i)
        source->forward(Resource::style("https://example.com/queued/" + std::to_string(i)),
                        withData(std::to_string(i)), {});
    source.reset();
    OfflineDatabase check(path, TileServerOptions());
    int stored = 0;
    for (int i = 0; i < 20; ++i)
        stored += check.get(Resource::style("https://example.com/queued/" + std::to_string(i))) ? 1 : 0;
    EXPECT_EQ(stored, 20);
}

TEST_F(DatabaseSourceTest, ConfiguredMaximumCacheSizeApplies) {
    // The fixture's source is released before another one with different options opens the same
    // path.
    source.reset();
    StorageOptions small = uniqueOptions();
    small.withCachePath(path).withMaximumCacheSize(0);
    source = std::make_unique<DatabaseFileSource>(small, ClientOptions());
    // store() waits for the callback, so with a maximum size of 0 completion is still reported
    // even though nothing is kept.
    store(Resource::style("https://example.com/none"), withData("x"));
    EXPECT_TRUE(fetch(Resource::style("https://example.com/none")).error);  // disabled: nothing kept
}

// The whole road: resource loader, this cache and the network source over a real HTTP server.
TEST(DatabaseSourceRoad, StoresThenAnswersFromCacheAndRevalidates) {
    HttpTestServer server;
    // The first reply has max-age=0, so the stored copy is stale at once and the next request has
    // to go back to the server. That request brings the entity tag and gets a 304 with max-age=60,
    // which makes the new lifetime distinguishable from the old one.
    server.setHandler([](const HttpTestServer::Request& request) {
        if (request.header("if-none-match") == "\"v1\"") {
            HttpTestServer::Reply reply = HttpTestServer::status(304);
            reply.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=60"}};
            return reply;
        }
        HttpTestServer::Reply reply;
        reply.body = "{\"version\":8,\"name\":\"road\"}";
        reply.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=0"}, {"Content-Type", "application/json"}};
        return reply;
    });
    QTemporaryDir dir;
    StorageOptions options = uniqueOptions();
    options.withCachePath(dir.filePath(QStringLiteral("road.db")).toStdString());
    auto loader = FileSourceRegistry::get().getFileSource(FileSourceType::ResourceLoader, options, ClientOptions());
    ASSERT_TRUE(loader);
    const Resource style = Resource::style(server.url("/style.json"));

    Collector first;
    auto firstHandle = loader->request(style, first.callback());
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_FALSE(first.responses[0].error);
    EXPECT_EQ(*first.responses[0].data, "{\"version\":8,\"name\":\"road\"}");
    EXPECT_EQ(server.requests().size(), 1u);
    // The first request is let go before the second starts, so that the later total of two server
    // requests stands for one from each.
    firstHandle.reset();

    // The answer was stored with its validators.
    ASSERT_TRUE(waitFor([&] {
        // The write happens after the answer was delivered, so the file is polled with a fresh
        // connection each time. Starting the second request earlier could miss the cache and break
        // the expected order of responses.
        OfflineDatabase peek(options.cachePath(), TileServerOptions());
        auto stored = peek.get(style);
        return stored && stored->etag == std::string("\"v1\"");
    }));

    Collector second;
    auto secondHandle = loader->request(style, second.callback());
    // One request yields two responses here: the cached copy, then the outcome of the
    // revalidation.
    ASSERT_TRUE(second.waitForCount(2));
    // First from the cache, before the network answered.
    ASSERT_TRUE(second.responses[0].data);
    EXPECT_EQ(*second.responses[0].data, "{\"version\":8,\"name\":\"road\"}");
    // Then revalidated: the server saw the entity tag and answered 304.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("if-none-match"), "\"v1\"");
    EXPECT_TRUE(second.responses[1].notModified);
    EXPECT_FALSE(second.responses[1].error);

    // The 304's max-age was stored: the copy now lives for another minute, with its data.
    ASSERT_TRUE(waitFor([&] {
        OfflineDatabase peek(options.cachePath(), TileServerOptions());
        auto stored = peek.get(style);
        // The expiry should be 60 seconds after the 304 was handled. The window of 50 to 70
        // seconds leaves ten either way for slow polling, and still rules out the earlier max-age
        // of 0. Checking the data too shows that the bodiless 304 did not overwrite the stored
        // style.
        return stored && stored->expires && *stored->expires > util::now() + std::chrono::seconds(50) &&
               *stored->expires < util::now() + std::chrono::seconds(70) && stored->data &&
               *stored->data == "{\"version\":8,\"name\":\"road\"}";
    }));
}
