/*
 * Checks how a GeoJSON source fetches, parses and publishes its data, and what it tells its
 * observer. A response is handed to a background scheduler for parsing, and the result comes back
 * later, so the source may by then have newer data, a new URL or be gone. The tests script
 * responses through a fake file source, wait for a condition, then let pending work settle before
 * they check that nothing more happened. The published data is judged by the number of features in
 * the world tile. One test goes through a real HTTP server on the local machine.
 */
#include <support/http_test_server.hpp>
#include "source_test_support.hpp"

#include <support/log_capture.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/storage/online_file_source.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/util/string.hpp>
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace vdr;
using namespace vdr::style;
using vdr::style::test::dataResponse;
using vdr::style::test::RecordingObserver;
using vdr::style::test::ScriptedFileSource;
using vdr::test::settle;
using vdr::test::waitFor;

namespace {

// A feature collection of `count` points, away from the antimeridian so that
// the world tile holds each once.
std::string pointsJSON(int count) {
    // The count also sets how long the parse takes, which the tests on overtaken responses rely
    // on.
    std::string json = R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < count; ++i) {
        if (i)
            json += ",";
        // Longitudes run from -45 to 44 and latitudes from -40 to 39, then repeat. Point 95 lies
        // at -45 + 5 = -40 and -40 + 15 = -25.
        json += R"({"type": "Feature", "properties": {"i": )" + std::to_string(i) +
                R"(}, "geometry": {"type": "Point", "coordinates": [)" + util::toString(-45.0 + (i % 90), true) + ", " +
                util::toString(-40.0 + (i % 80), true) + "]}}";
    }
    return json + "]}";
}

// The features the source's current data gives for the world tile.
std::size_t worldTileFeatures(const GeoJSONSource& source) {
    // The source hands out a weak pointer, so it must be locked, and the local holds the provider
    // for the whole call. No provider means that no data has been published, which counts as 0.
    const auto provider = source.geoJSONImpl().getData().lock();
    if (!provider)
        return 0;
    // The tile arrives through a callback. An optional tells "not answered yet" from an answer
    // with no features.
    std::optional<std::size_t> count;
    provider->getTile(CanonicalTileID{0, 0, 0}, [&](std::vector<TileGeoFeature> features) { count = features.size(); });
    EXPECT_TRUE(waitFor([&] { return count.has_value(); }));
    return count.value_or(0);
}

// Members are destroyed in reverse order, so the source goes first, while the observer and the
// file source it was given still exist.
struct GeoJSONSourceLoading : ::testing::Test {
    ScriptedFileSource fileSource;
    RecordingObserver observer;
    GeoJSONSource source{"g", GeoJSONSourceOptions::defaultOptions()};
    void SetUp() override { source.setObserver(&observer); }
};

}  // namespace

TEST_F(GeoJSONSourceLoading, WithoutURLItIsLoadedSilently) {
    // With no URL there is nothing to fetch: the source counts as loaded at once, without a
    // request, a notification or any data.
    source.loadDescription(fileSource);
    EXPECT_TRUE(source.isLoaded());
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_TRUE(fileSource.requests.empty());
    EXPECT_FALSE(source.geoJSONImpl().getData().lock());
    EXPECT_FALSE(source.getAttribution());
}

TEST_F(GeoJSONSourceLoading, FailedResponsesAreErrorsAndLeaveTheSourceUnloaded) {
    source.setURL("https://g.test/a.geojson");
    EXPECT_TRUE(observer.calls.empty()) << "a new URL on an idle source notifies nobody";
    const Response error = errorResponse(Response::Error::Reason::Server, "HTTP status code 500");
    Response empty;
    empty.noContent = true;
    Response notModified;
    notModified.notModified = true;
    // One request is answered three times. The server error and the empty response are reported;
    // the unmodified response is passed over in silence.
    fileSource.answers = {error, empty, notModified};
    fileSource.answersPerRequest = 3;
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return observer.calls.size() >= 2; }));
    // The wait above ends at the second call. The pause gives an unwanted third one time to arrive
    // before the list is compared.
    settle(30);
    EXPECT_EQ(observer.calls,
              (std::vector<std::string>{"error: HTTP status code 500", "error: unexpectedly empty GeoJSON"}));
    EXPECT_FALSE(source.isLoaded());
    ASSERT_EQ(fileSource.requests.size(), 1u);
    EXPECT_EQ(fileSource.requests[0].kind, Resource::Kind::Source);
    EXPECT_EQ(fileSource.requests[0].url, "https://g.test/a.geojson");
}

TEST_F(GeoJSONSourceLoading, TextThatIsNotGeoJSONReportsTheErrorThenLoadedWithoutData) {
    vdr::test::LogCapture log;
    source.setURL("https://g.test/bad.geojson");
    // This is well-formed JSON but lacks what a GeoJSON feature needs, so it is the GeoJSON parser
    // that refuses it.
    fileSource.answers.push_back(dataResponse(R"({"type": "Feature"})"));
    source.loadDescription(fileSource);
    // Unlike a failed response, a failed parse still ends in the loaded state, so waiting for it
    // is enough even though no data is published.
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }));
    ASSERT_EQ(observer.calls.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix. The next check requires some detail after it.
    EXPECT_EQ(observer.calls[0].rfind("error: Failed to parse GeoJSON data: ", 0), 0u) << observer.calls[0];
    EXPECT_GT(observer.calls[0].size(), std::string("error: Failed to parse GeoJSON data: ").size());
    EXPECT_EQ(observer.calls[1], "loaded");
    EXPECT_FALSE(source.geoJSONImpl().getData().lock());
    EXPECT_TRUE(log.waitFor("Failed to parse GeoJSON data: ", "ERROR"));
}

TEST_F(GeoJSONSourceLoading, OfTwoResponsesOnlyTheSecondIsPublishedEvenWhenItsParseEndsFirst) {
    source.setURL("https://g.test/a.geojson");
    // The first body takes far longer to parse than the second.
    fileSource.answers = {dataResponse(pointsJSON(40000)), dataResponse(pointsJSON(3))};
    // Both bodies answer the same request, so the second replaces the first while that one is
    // still being parsed.
    fileSource.answersPerRequest = 2;
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }, 10000));
    EXPECT_EQ(worldTileFeatures(source), 3u);
    // Let the slow parse finish and its reply come back.
    const auto held = Scheduler::background();
    held->waitForEmpty(0);
    settle(100);
    // A single "loaded" shows that the late result of the first body was dropped without a
    // notification.
    EXPECT_EQ(observer.calls, std::vector<std::string>{"loaded"});
    EXPECT_EQ(worldTileFeatures(source), 3u);
}

TEST(GeoJSONSourceLifetime, ASourceDestroyedDuringAParseDropsTheReply) {
    ScriptedFileSource fileSource;
    RecordingObserver observer;
    fileSource.answers.push_back(dataResponse(pointsJSON(40000)));
    auto source = std::make_unique<GeoJSONSource>("g", GeoJSONSourceOptions::defaultOptions());
    source->setObserver(&observer);
    source->setURL("https://g.test/a.geojson");
    source->loadDescription(fileSource);
    // Once the response has been delivered the parse is under way or queued. Destroying the source
    // earlier would test a cancelled request instead.
    ASSERT_TRUE(waitFor([&] { return *fileSource.delivered == 1; }));
    // Taken before the source is destroyed, so the scheduler stays alive for the wait below
    // whatever else held it.
    const auto pool = Scheduler::background();
    source.reset();  // the parse is running or queued now
    pool->waitForEmpty(0);
    settle(100);
    // The observer outlives the source here, so a reply that still got through would show up in
    // its list.
    EXPECT_TRUE(observer.calls.empty());
}

TEST_F(GeoJSONSourceLoading, OnlyTheLastOfTwoURLsIsRequested) {
    source.setURL("https://g.test/a.geojson");
    fileSource.answers.push_back(dataResponse(pointsJSON(1)));
    source.loadDescription(fileSource);
    // The first request is still pending, so the change drops it and the observer is told that the
    // description changed. The new URL is not fetched until loadDescription is called again.
    source.setURL("https://g.test/b.geojson");
    EXPECT_EQ(observer.calls, std::vector<std::string>{"description"});
    EXPECT_FALSE(source.isLoaded());
    source.setURL("https://g.test/c.geojson");
    EXPECT_EQ(observer.calls.size(), 1u) << "nothing was pending any more";
    EXPECT_EQ(source.getURL(), "https://g.test/c.geojson");

    // Replaces the earlier script, so the two points can come from the new request alone.
    fileSource.answers = {dataResponse(pointsJSON(2))};
    source.loadDescription(fileSource);
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }));
    settle(50);
    // The URLs requested are a and c. The one ending in b was replaced before a load was started
    // for it.
    ASSERT_EQ(fileSource.requests.size(), 2u);
    EXPECT_EQ(fileSource.requests[0].url, "https://g.test/a.geojson");
    EXPECT_EQ(fileSource.requests[1].url, "https://g.test/c.geojson");
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"description", "loaded"}));
    EXPECT_EQ(worldTileFeatures(source), 2u);
}

TEST_F(GeoJSONSourceLoading, InlineDataIsChangedNotLoadedAndOutlivesAnOlderParse) {
    source.setURL("https://g.test/a.geojson");
    fileSource.answers.push_back(dataResponse(pointsJSON(40000)));
    source.loadDescription(fileSource);
    // Waits for delivery, so that the large parse has been handed over before the inline data is
    // set.
    ASSERT_TRUE(waitFor([&] { return *fileSource.delivered == 1; }));

    // The host sets data while the fetched data is still being parsed.
    source.setGeoJSON(GeoFeatureCollection{GeoFeature{Point<double>{1, 2}, {}, {}}});
    EXPECT_EQ(observer.calls, std::vector<std::string>{"changed"});
    // Setting data inline publishes it at once but does not count as completing the load.
    EXPECT_FALSE(source.isLoaded());
    const auto pool = Scheduler::background();
    pool->waitForEmpty(0);
    settle(100);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"changed"});
    // The one inline point is still there. Had the older parse been published, the tile would hold
    // its features instead.
    EXPECT_EQ(worldTileFeatures(source), 1u);
    EXPECT_EQ(source.getURL(), "https://g.test/a.geojson");
}

TEST(GeoJSONSourceOptions, DefaultOptionsAreOneObjectForEveryThread) {
    // Each thread writes to its own element, and the results are read after all have been joined,
    // so no lock is needed. The vector has its final size from the start, which keeps the captured
    // references valid.
    std::vector<std::shared_ptr<const GeoJSONSourceOptions>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = GeoJSONSourceOptions::defaultOptions(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& options : seen)
        EXPECT_EQ(options, GeoJSONSourceOptions::defaultOptions());
    EXPECT_EQ(seen[0]->maxzoom, 18);
}

TEST(GeoJSONSourceNetwork, LoadsDataThroughTheOnlineFileSourceFromALocalServer) {
    vdr::test::HttpTestServer server;
    const std::string body = pointsJSON(5);
    // Other paths get a 404, so a wrongly built URL would surface as an error instead of data.
    server.setHandler([&](const vdr::test::HttpTestServer::Request& request) {
        if (request.target == "/points.geojson")
            return vdr::test::HttpTestServer::Reply{200, {{"Content-Type", "application/geo+json"}}, body};
        return vdr::test::HttpTestServer::status(404, "nothing here");
    });
    OnlineFileSource online{StorageOptions(), ClientOptions()};
    RecordingObserver observer;
    GeoJSONSource source("g", GeoJSONSourceOptions::defaultOptions());
    source.setObserver(&observer);
    source.setURL(server.url("/points.geojson"));
    source.loadDescription(online);
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }, 10000));
    EXPECT_EQ(observer.calls, std::vector<std::string>{"loaded"});
    EXPECT_EQ(worldTileFeatures(source), 5u);
    // A single fetch is enough; the source must not ask again once it is loaded.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GeoJSONSourceLoading, AResponseOvertakenBeforeItsParseStartsIsNotParsed) {
    // Data arriving faster than it is parsed: a body already replaced by a
    // newer one is dropped unread instead of parsed and indexed for nothing.
    vdr::test::LogCapture log;
    const auto pool = Scheduler::background();
    // Atomic, since the pool's threads and the test's thread both use them.
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 4; ++i)
        pool->schedule([&] {
            ++started;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // None of the four tasks ends before release is set, so the count reaches 4 only when all four
    // run at the same time.
    ASSERT_TRUE(waitFor([&] { return started == 4; }));

    source.setURL("https://g.test/a.geojson");
    // The first body is deliberately not valid GeoJSON: parsing it would log an error, so a log
    // without one shows that it was skipped.
    fileSource.answers = {dataResponse(R"({"type": "Feature"})"), dataResponse(pointsJSON(3))};
    fileSource.answersPerRequest = 2;
    source.loadDescription(fileSource);
    // Both bodies arrive while the workers are still held, so the first one's parse waits behind them.
    ASSERT_TRUE(waitFor([&] { return *fileSource.delivered == 2; }));
    // Set after both bodies have arrived, so the first is already out of date when a worker gets
    // to it.
    release = true;
    ASSERT_TRUE(waitFor([&] { return source.isLoaded(); }, 10000));
    pool->waitForEmpty(0);
    settle(100);
    EXPECT_EQ(worldTileFeatures(source), 3u);
    EXPECT_EQ(observer.calls, std::vector<std::string>{"loaded"});
    // Checked last, after the pool has drained, because an earlier look could miss a parse that
    // was still to come.
    EXPECT_FALSE(log.contains("Failed to parse GeoJSON data")) << log.text();
}
