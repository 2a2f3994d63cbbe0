#include <support/http_test_server.hpp>
#include <support/instrumented_time.hpp>
#include <support/storage_test_support.hpp>

#include <vdr/offline/offline_region_download.hpp>
#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/util/tile_cover.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;
using State = OfflineRegionDownloadState;

namespace {

// What the observer heard, on the database thread; read by the test thread.
struct Heard {
    std::mutex mutex;
    std::vector<OfflineRegionStatus> statuses;
    std::vector<Response::Error> errors;
    std::vector<std::uint64_t> limits;
    std::vector<std::string> order;  // "status", "error", "limit"
    bool destroyed = false;

    std::size_t inactiveCount() {
        std::lock_guard lock(mutex);
        return std::count_if(statuses.begin(), statuses.end(),
                             [](const auto& s) { return s.downloadState == State::Inactive; });
    }
    OfflineRegionStatus last() {
        std::lock_guard lock(mutex);
        return statuses.empty() ? OfflineRegionStatus() : statuses.back();
    }
    std::size_t statusCount() {
        std::lock_guard lock(mutex);
        return statuses.size();
    }
};

class Recorder final : public RegionDownloadObserver {
public:
    explicit Recorder(std::shared_ptr<Heard> heard_) : heard(std::move(heard_)) {}
    ~Recorder() override {
        std::lock_guard lock(heard->mutex);
        heard->destroyed = true;
    }
    void onStatus(OfflineRegionStatus status) override {
        std::lock_guard lock(heard->mutex);
        heard->statuses.push_back(status);
        heard->order.push_back("status");
    }
    void onResponseError(Response::Error error) override {
        std::lock_guard lock(heard->mutex);
        heard->errors.push_back(error);
        heard->order.push_back("error");
    }
    void onTileLimitExceeded(std::uint64_t limit) override {
        std::lock_guard lock(heard->mutex);
        heard->limits.push_back(limit);
        heard->order.push_back("limit");
    }

private:
    std::shared_ptr<Heard> heard;
};

const GeoBounds world(GeoPoint(-90, -180), GeoPoint(90, 180));

HttpTestServer::Reply json(std::string body) {
    HttpTestServer::Reply reply;
    reply.body = std::move(body);
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

bool isTileTarget(const std::string& target) {
    return target.find("/t/") != std::string::npos;
}

class OfflineDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static test binaries keep the offline library only for what they name.
        registerOfflineRegionDownload();
        server.setHandler([this](const HttpTestServer::Request& request) {
            if (auto it = routes.find(request.target); it != routes.end())
                return it->second;
            if (request.target.starts_with("/fonts/"))
                return HttpTestServer::Reply{200, {}, "glyphs"};
            if (isTileTarget(request.target)) {
                ++tileRequests;
                if (tileRequests > answeredTiles)
                    return held();
                return HttpTestServer::Reply{200, {}, "tile " + request.target};
            }
            return HttpTestServer::status(404);
        });
    }
    void TearDown() override {
        server.releaseAll(HttpTestServer::status(503));
        source.reset();
    }

    static HttpTestServer::Reply held() {
        HttpTestServer::Reply reply;
        reply.hold = true;
        return reply;
    }

    void makeSource() { source = std::make_unique<DatabaseFileSource>(options, ClientOptions()); }

    // A style with one vector source whose TileJSON allows zooms 0 to 2.
    void serveVectorStyle() {
        routes["/style.json"] = json(R"({"version":8,"sources":{"v":{"type":"vector","url":")" +
                                     server.url("/tiles.json") + R"("}},"layers":[]})");
        routes["/tiles.json"] = json(R"({"tilejson":"2.2.0","minzoom":0,"maxzoom":2,"tiles":[")" +
                                     server.url("/t/{z}/{x}/{y}.pbf") + R"("]})");
    }

    OfflineRegion createRegion(const OfflineRegionDefinition& definition) {
        std::promise<Expected<OfflineRegion>> promise;
        source->createRegion(definition, {}, [&](Expected<OfflineRegion> region) { promise.set_value(region); });
        auto region = promise.get_future().get();
        EXPECT_TRUE(region);
        return *region;
    }
    OfflineRegion worldRegion(double minZoom = 0, double maxZoom = 1) {
        return createRegion(PyramidRegionDefinition{server.url("/style.json"), world, minZoom, maxZoom, 1, true});
    }

    void start(const OfflineRegion& region) {
        source->setRegionObserver(region, std::make_unique<Recorder>(heard));
        source->setRegionDownloadState(region, State::Active);
    }
    // Serves the HTTP server until the download went inactive that many times.
    bool waitForInactive(std::size_t times = 1) {
        return waitFor([&] { return heard->inactiveCount() >= times; }, 10000);
    }

    // Makes the source, runs the world region's download and waits until it stopped.
    OfflineRegion downloadWorld() {
        makeSource();
        const auto region = worldRegion();
        start(region);
        EXPECT_TRUE(waitForInactive());
        return region;
    }

    // The same for a region over one point, with the vector style.
    OfflineRegion downloadPoint(const Point<double>& point, double maxZoom) {
        serveVectorStyle();
        makeSource();
        const auto region =
            createRegion(GeometryRegionDefinition{server.url("/style.json"), point, 0, maxZoom, 1, true});
        start(region);
        EXPECT_TRUE(waitForInactive());
        return region;
    }

    // The world region over alias tiles ("veldra://tiles/...") of a tile server
    // that is our test server, downloaded until it stopped at a limit of three.
    OfflineRegion downloadWorldOfAliasTilesUpToThree() {
        options.withTileServerOptions(TileServerOptions::VeldraConfiguration().withBaseURL(server.url("")));
        routes["/style.json"] = json(
            R"({"version":8,"layers":[],"sources":{"v":{"type":"vector","maxzoom":2,"tiles":["veldra://tiles/t/{z}/{x}/{y}.pbf"]}}})");
        makeSource();
        source->setAliasTileLimit(3);
        const auto region = worldRegion();
        start(region);
        EXPECT_TRUE(waitForInactive());
        return region;
    }

    Expected<OfflineRegionStatus> status(const OfflineRegion& region) {
        std::promise<Expected<OfflineRegionStatus>> promise;
        source->getRegionStatus(region, [&](Expected<OfflineRegionStatus> s) { promise.set_value(s); });
        auto future = promise.get_future();
        // The server must keep answering while the worker reads; a shape's walk to zoom 22 keeps it busy
        // for most of a second before it gets to the read.
        EXPECT_TRUE(waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            5000 * vdr::test::instrumentedSlowdown));
        return future.get();
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> result;
        for (const auto& request : server.requests())
            result.push_back(request.target);
        return result;
    }
    std::size_t requestsFor(const std::string& target) const {
        const auto all = targets();
        return std::count(all.begin(), all.end(), target);
    }

    HttpTestServer server;
    std::map<std::string, HttpTestServer::Reply> routes;
    int tileRequests = 0;
    int answeredTiles = 1 << 30;
    QTemporaryDir dir;
    // A file, so that switching to read-only keeps the regions.
    StorageOptions options = uniqueOptions().withCachePath(dir.filePath(QStringLiteral("offline.db")).toStdString());
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::unique_ptr<DatabaseFileSource> source;
};

}  // namespace

TEST_F(OfflineDownloadTest, WorldRegionAtZoomsZeroToOneNeedsSevenResources) {
    serveVectorStyle();
    const auto region = downloadWorld();
    ASSERT_EQ(heard->inactiveCount(), 1u);

    const auto done = heard->last();
    EXPECT_EQ(done.downloadState, State::Inactive);
    EXPECT_EQ(done.requiredResourceCount, 7u);
    EXPECT_EQ(done.completedResourceCount, 7u);
    EXPECT_EQ(done.requiredTileCount, 5u);
    EXPECT_EQ(done.completedTileCount, 5u);
    EXPECT_TRUE(done.requiredResourceCountIsPrecise);
    EXPECT_TRUE(done.complete());
    // Tile sizes are the bodies the server sent.
    EXPECT_EQ(done.completedTileSize, 5 * std::string("tile /t/0/0/0.pbf").size());

    const auto seen = targets();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{"/style.json", "/tiles.json", "/t/0/0/0.pbf", "/t/1/0/0.pbf", "/t/1/0/1.pbf",
                                     "/t/1/1/0.pbf", "/t/1/1/1.pbf"}));
    EXPECT_EQ(seen.size(), 7u);
    // The style and its TileJSON come before any tile.
    EXPECT_EQ(seen[0], "/style.json");
    EXPECT_EQ(seen[1], "/tiles.json");

    // Inactive, the status is estimated from what is stored: the same figures.
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->downloadState, State::Inactive);
    EXPECT_EQ(estimate->requiredResourceCount, 7u);
    EXPECT_EQ(estimate->requiredTileCount, 5u);
    EXPECT_EQ(estimate->completedResourceCount, 7u);
    EXPECT_EQ(estimate->completedTileCount, 5u);
    EXPECT_TRUE(estimate->requiredResourceCountIsPrecise);
}

TEST_F(OfflineDownloadTest, SecondActivationMakesNoRequest) {
    serveVectorStyle();
    const auto region = downloadWorld();
    ASSERT_EQ(heard->inactiveCount(), 1u);
    const auto before = server.requests().size();
    ASSERT_EQ(before, 7u);

    source->setRegionDownloadState(region, State::Active);
    ASSERT_TRUE(waitForInactive(2));
    settle(100);
    EXPECT_EQ(server.requests().size(), before);
    const auto again = heard->last();
    EXPECT_EQ(again.completedResourceCount, 7u);
    EXPECT_EQ(again.requiredResourceCount, 7u);
    EXPECT_EQ(again.completedTileCount, 5u);
    EXPECT_TRUE(again.complete());
}

TEST_F(OfflineDownloadTest, MissingSpriteStillCompletes) {
    routes["/style.json"] =
        json(R"({"version":8,"sources":{},"layers":[],"sprite":")" + server.url("/sprite") + R"("})");
    routes["/sprite@2x.png"] = HttpTestServer::Reply{200, {}, "png2"};
    routes["/sprite.json"] = json("{}");
    routes["/sprite@2x.json"] = json("{}");
    downloadWorld();
    ASSERT_EQ(heard->inactiveCount(), 1u);

    const auto done = heard->last();
    // The style and four sprite files, less the one the server does not have.
    EXPECT_EQ(done.requiredResourceCount, 4u);
    EXPECT_EQ(done.completedResourceCount, 4u);
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(requestsFor("/sprite.png"), 1u);
    std::lock_guard lock(heard->mutex);
    ASSERT_EQ(heard->errors.size(), 1u);
    EXPECT_EQ(heard->errors[0].reason, Reason::NotFound);
}

// A failure the network source never asks again about (a 403, say) would keep
// its request outstanding for good; it is dropped like a missing resource.
// Server errors are retried by the network source and end up stored.
TEST_F(OfflineDownloadTest, FailuresTheNetworkDoesNotRetryAreDroppedAndServerErrorsRetried) {
    struct Case {
        const char* name;
        int firstStatus;  // of the sprite image; later answers are 200
        std::uint64_t required;
        std::size_t imageRequests;
        Reason reason;
    };
    const std::vector<Case> cases{
        {"forbidden", 403, 4, 1, Reason::Other},
        {"bad request", 400, 4, 1, Reason::Other},
        {"server error", 503, 5, 2, Reason::Server},
    };
    // Case i is served under "/c<i>/".
    std::map<std::size_t, int> imageAnswers;
    server.setHandler([&](const HttpTestServer::Request& request) {
        const auto slash = request.target.find('/', 1);
        const std::size_t index = std::stoul(request.target.substr(2, slash - 2));
        const std::string file = request.target.substr(slash);
        if (file == "/style.json") {
            return json(R"({"version":8,"sources":{},"layers":[],"sprite":")" +
                        server.url("/c" + std::to_string(index) + "/sprite") + R"("})");
        }
        if (file == "/sprite.png" && imageAnswers[index]++ == 0)
            return HttpTestServer::status(cases.at(index).firstStatus);
        return HttpTestServer::Reply{200, {}, "sprite " + file};
    });
    makeSource();
    std::vector<std::shared_ptr<Heard>> heards;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto region = createRegion(
            PyramidRegionDefinition{server.url("/c" + std::to_string(i) + "/style.json"), world, 0, 1, 1, true});
        heards.push_back(std::make_shared<Heard>());
        source->setRegionObserver(region, std::make_unique<Recorder>(heards.back()));
        source->setRegionDownloadState(region, State::Active);
    }
    waitFor(
        [&] { return std::all_of(heards.begin(), heards.end(), [](const auto& h) { return h->inactiveCount() > 0; }); },
        10000);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(heards[i]->inactiveCount(), 1u) << "the download must end";
        const auto done = heards[i]->last();
        EXPECT_TRUE(done.complete());
        EXPECT_EQ(done.requiredResourceCount, c.required);
        EXPECT_EQ(done.completedResourceCount, c.required);
        EXPECT_EQ(requestsFor("/c" + std::to_string(i) + "/sprite.png"), c.imageRequests);
        std::lock_guard lock(heards[i]->mutex);
        ASSERT_EQ(heards[i]->errors.size(), 1u);
        EXPECT_EQ(heards[i]->errors[0].reason, c.reason);
    }
}

TEST_F(OfflineDownloadTest, GeoJSONAndImageDataByURLAreStored) {
    routes["/style.json"] = json(R"({"version":8,"layers":[],"sources":{
        "points":{"type":"geojson","data":")" +
                                 server.url("/points.geojson") + R"("},
        "inline":{"type":"geojson","data":{"type":"Point","coordinates":[1,2]}},
        "picture":{"type":"image","url":")" +
                                 server.url("/picture.png") + R"(",
                   "coordinates":[[0,1],[1,1],[1,0],[0,0]]}}})");
    routes["/points.geojson"] = json(R"({"type":"FeatureCollection","features":[]})");
    routes["/picture.png"] = HttpTestServer::Reply{200, {}, "png"};
    const auto region = downloadWorld();
    ASSERT_EQ(heard->inactiveCount(), 1u);

    const auto done = heard->last();
    EXPECT_EQ(done.requiredResourceCount, 3u);
    EXPECT_EQ(done.completedResourceCount, 3u);
    EXPECT_EQ(done.requiredTileCount, 0u);
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(requestsFor("/points.geojson"), 1u);
    EXPECT_EQ(requestsFor("/picture.png"), 1u);
    EXPECT_EQ(server.requests().size(), 3u);

    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->requiredResourceCount, 3u);
    EXPECT_EQ(estimate->completedResourceCount, 3u);
}

// Nothing can be fetched for a tile set without URL templates, so its tiles are
// neither queued nor estimated.
TEST_F(OfflineDownloadTest, ATileSetWithoutURLTemplatesNeedsNoTiles) {
    routes["/style.json"] =
        json(R"({"version":8,"layers":[],"sources":{"v":{"type":"vector","maxzoom":2,"tiles":[]}}})");
    const auto region = downloadWorld();
    const auto done = heard->last();
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(done.requiredResourceCount, 1u);
    EXPECT_EQ(done.requiredTileCount, 0u);

    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->requiredResourceCount, 1u);
    EXPECT_EQ(estimate->requiredTileCount, 0u);
    EXPECT_TRUE(estimate->complete());
}

TEST_F(OfflineDownloadTest, GlyphRangesWithoutIdeographs) {
    routes["/style.json"] = json(R"({"version":8,"glyphs":")" + server.url("/fonts/{fontstack}/{range}.pbf") +
                                 R"(","sources":{"v":{"type":"vector","maxzoom":0,"tiles":[")" +
                                 server.url("/t/{z}/{x}/{y}.pbf") + R"("]}},"layers":[{"id":"labels",
        "type":"symbol","source":"v","source-layer":"places","layout":{"text-field":"{name}",
        "text-font":["Open Sans Regular"]}}]})");
    makeSource();
    const auto region =
        createRegion(PyramidRegionDefinition{server.url("/style.json"), world, 0, 1, 1, /*includeIdeographs=*/false});
    start(region);
    ASSERT_TRUE(waitForInactive());

    std::vector<std::string> glyphs;
    for (const auto& target : targets()) {
        if (target.starts_with("/fonts/"))
            glyphs.push_back(target);
    }
    EXPECT_EQ(glyphs.size(), 130u);
    const std::set<std::string> unique(glyphs.begin(), glyphs.end());
    EXPECT_EQ(unique.size(), 130u);
    EXPECT_TRUE(unique.count("/fonts/Open%20Sans%20Regular/0-255.pbf"));
    EXPECT_TRUE(unique.count("/fonts/Open%20Sans%20Regular/19712-19967.pbf"));   // U+4D00, before the ideographs
    EXPECT_FALSE(unique.count("/fonts/Open%20Sans%20Regular/19968-20223.pbf"));  // U+4E00
    EXPECT_FALSE(unique.count("/fonts/Open%20Sans%20Regular/44032-44287.pbf"));  // U+AC00
    EXPECT_TRUE(unique.count("/fonts/Open%20Sans%20Regular/55296-55551.pbf"));   // U+D800, after Hangul

    const auto done = heard->last();
    EXPECT_EQ(done.requiredResourceCount, 1u + 130u + 1u);  // style, glyph ranges, the one tile
    EXPECT_TRUE(done.complete());
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->requiredResourceCount, 132u);
    EXPECT_EQ(estimate->completedResourceCount, 132u);

    // With ideographs every range is needed.
    const auto all =
        createRegion(PyramidRegionDefinition{server.url("/style.json"), world, 0, 1, 1, /*includeIdeographs=*/true});
    const auto wider = status(all);
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->requiredResourceCount, 1u + 256u + 1u);
}

TEST_F(OfflineDownloadTest, MissingStyleCompletesAtOnce) {
    downloadWorld();
    ASSERT_EQ(heard->inactiveCount(), 1u);
    const auto done = heard->last();
    EXPECT_EQ(done.requiredResourceCount, 0u);
    EXPECT_EQ(done.completedResourceCount, 0u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OfflineDownloadTest, TileLimitStopsTheDownloadAndTellsTheObserver) {
    const auto region = downloadWorldOfAliasTilesUpToThree();
    settle(100);

    {
        std::lock_guard lock(heard->mutex);
        ASSERT_EQ(heard->limits, (std::vector<std::uint64_t>{3}));
        // The limit first, then the final status.
        ASSERT_GE(heard->order.size(), 2u);
        EXPECT_EQ(heard->order[heard->order.size() - 2], "limit");
        EXPECT_EQ(heard->order.back(), "status");
        EXPECT_EQ(heard->statuses.back().downloadState, State::Inactive);
        EXPECT_FALSE(heard->statuses.back().complete());
    }
    // Exactly the limit's worth of tiles was stored before it stopped.
    const auto stored = status(region);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->completedTileCount, 3u);
    EXPECT_EQ(stored->requiredTileCount, 5u);

    // Activating again stops at once at the limit, before asking the network for more tiles.
    const auto before = tileRequests;
    source->setRegionDownloadState(region, State::Active);
    ASSERT_TRUE(waitForInactive(2));
    settle(100);
    EXPECT_EQ(tileRequests, before);
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->limits.size(), 2u);
}

// A host that raises the limit after hitting it resumes the download to completion;
// deleting the region frees its tiles for the next region.
TEST_F(OfflineDownloadTest, RaisingTheTileLimitLetsTheDownloadComplete) {
    const auto region = downloadWorldOfAliasTilesUpToThree();
    EXPECT_FALSE(heard->last().complete());

    // The last tile reaches the limit exactly: the region is complete, and nothing was refused.
    source->setAliasTileLimit(5);
    source->setRegionDownloadState(region, State::Active);
    ASSERT_TRUE(waitForInactive(2));
    EXPECT_TRUE(heard->last().complete());
    EXPECT_EQ(heard->last().completedTileCount, 5u);
    settle(100);
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->limits.size(), 1u);
    }

    // A second region over the same tiles shares them and stays under the limit.
    const auto twin = createRegion(PyramidRegionDefinition{server.url("/style.json"), world, 0, 1, 1, false});
    heard = std::make_shared<Heard>();
    start(twin);
    ASSERT_TRUE(waitForInactive());
    EXPECT_TRUE(heard->last().complete());

    // With both gone their tiles are ambient and a region elsewhere may take the whole limit.
    std::promise<std::exception_ptr> first, second;
    source->deleteRegion(region, [&](std::exception_ptr e) { first.set_value(e); });
    source->deleteRegion(twin, [&](std::exception_ptr e) { second.set_value(e); });
    EXPECT_EQ(first.get_future().get(), nullptr);
    EXPECT_EQ(second.get_future().get(), nullptr);
    source->setAliasTileLimit(5);
    const auto again = worldRegion();
    heard = std::make_shared<Heard>();
    start(again);
    ASSERT_TRUE(waitForInactive());
    EXPECT_TRUE(heard->last().complete());
    std::lock_guard lock(heard->mutex);
    EXPECT_TRUE(heard->limits.empty());
}

TEST_F(OfflineDownloadTest, DeactivatingDropsUnstoredAnswersWhichAreFetchedAgain) {
    serveVectorStyle();
    makeSource();
    // Two at a time: two tiles are answered and wait in the buffer, two more are held.
    auto network = FileSourceRegistry::get().getFileSource(FileSourceType::Network, options, ClientOptions());
    network->setProperty("max-concurrent-requests", FeatureValue(std::uint64_t(2)));
    answeredTiles = 2;
    const auto region = worldRegion();
    start(region);
    ASSERT_TRUE(waitFor([&] { return server.held() == 2; }, 10000));
    settle(200);
    EXPECT_EQ(tileRequests, 4);  // never more than two outstanding

    source->setRegionDownloadState(region, State::Inactive);
    ASSERT_TRUE(waitForInactive());
    auto stopped = status(region);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->downloadState, State::Inactive);
    // Only the style was stored: the TileJSON answer waited in the buffer with the two tiles.
    EXPECT_EQ(stopped->completedResourceCount, 1u);
    EXPECT_EQ(stopped->completedTileCount, 0u);
    EXPECT_EQ(stopped->requiredResourceCount, 2u);
    EXPECT_FALSE(stopped->requiredResourceCountIsPrecise);

    // Answers to cancelled requests store nothing.
    server.releaseAll(HttpTestServer::Reply{200, {}, "late"});
    settle(200);
    EXPECT_EQ(status(region)->completedTileCount, 0u);

    const auto firstTile = requestsFor("/t/0/0/0.pbf") + requestsFor("/t/1/0/0.pbf") + requestsFor("/t/1/0/1.pbf") +
                           requestsFor("/t/1/1/0.pbf") + requestsFor("/t/1/1/1.pbf");
    EXPECT_EQ(firstTile, 4u);
    answeredTiles = 1 << 30;
    source->setRegionDownloadState(region, State::Active);
    ASSERT_TRUE(waitForInactive(2));
    const auto done = heard->last();
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(done.completedTileCount, 5u);
    // What was buffered was asked for again; the stored style was not.
    EXPECT_EQ(requestsFor("/style.json"), 1u);
    EXPECT_EQ(requestsFor("/tiles.json"), 2u);
    EXPECT_EQ(tileRequests, 4 + 5);
}

TEST_F(OfflineDownloadTest, FailedStoreIsReportedAndDeactivates) {
    routes["/style.json"] = json(R"({"version":8,"sources":{},"layers":[]})");
    makeSource();
    const auto region = worldRegion();
    source->setProperty("read-only-mode", FeatureValue(true));
    start(region);
    ASSERT_TRUE(waitForInactive());
    std::lock_guard lock(heard->mutex);
    ASSERT_EQ(heard->errors.size(), 1u);
    EXPECT_EQ(heard->errors[0].reason, Reason::Other);
    const std::string prefix = "Failed to store offline region resources: ";
    EXPECT_EQ(heard->errors[0].message.substr(0, prefix.size()), prefix);
    EXPECT_NE(heard->errors[0].message.find("Cannot modify database in read-only mode", prefix.size()),
              std::string::npos);
    EXPECT_EQ(heard->statuses.back().downloadState, State::Inactive);
    EXPECT_EQ(heard->statuses.back().completedResourceCount, 0u);
}

TEST_F(OfflineDownloadTest, StatusOfAnUnstoredStyleIsOneImpreciseResource) {
    serveVectorStyle();
    makeSource();
    const auto region = worldRegion();
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->downloadState, State::Inactive);
    EXPECT_EQ(estimate->requiredResourceCount, 1u);
    EXPECT_EQ(estimate->completedResourceCount, 0u);
    EXPECT_FALSE(estimate->requiredResourceCountIsPrecise);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OfflineDownloadTest, GeometryRegionDownloadsTheTilesUnderItsShape) {
    // One point: one tile at each of the zooms 0 to 2.
    const auto region = downloadPoint(Point<double>(10, 20), 5);
    const auto done = heard->last();
    EXPECT_EQ(done.requiredTileCount, 3u);
    EXPECT_EQ(done.completedResourceCount, 5u);
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(requestsFor("/t/2/2/1.pbf"), 1u);
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->requiredTileCount, 3u);
    EXPECT_EQ(estimate->requiredResourceCount, 5u);
}

TEST_F(OfflineDownloadTest, GeometryOutsideTheWorldStillEnds) {
    // Latitude 100: no tile covers it.
    const auto region = downloadPoint(Point<double>(10, 100), 1);
    const auto done = heard->last();
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(done.requiredTileCount, 0u);
    EXPECT_EQ(tileRequests, 0);
    const auto estimate = status(region);
    EXPECT_FALSE(estimate);
}

TEST_F(OfflineDownloadTest, DeletingAnActiveRegionStopsItsDownload) {
    serveVectorStyle();
    answeredTiles = 0;
    makeSource();
    const auto region = worldRegion();
    start(region);
    ASSERT_TRUE(waitFor([&] { return server.held() == 5; }, 10000));

    std::promise<std::exception_ptr> deleted;
    source->deleteRegion(region, [&](std::exception_ptr error) { deleted.set_value(error); });
    auto deletion = deleted.get_future();
    ASSERT_EQ(deletion.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(deletion.get(), nullptr);
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_TRUE(heard->destroyed);
    }
    const auto statuses = heard->statusCount();

    server.releaseAll(HttpTestServer::Reply{200, {}, "late"});
    settle(200);
    EXPECT_EQ(heard->statusCount(), statuses);
    // Nothing of the late answers reached the database.
    Collector collector;
    auto handle = source->request(
        Resource::tile(server.url("/t/{z}/{x}/{y}.pbf"), 1, 0, 0, 0, Resource::TileScheme::XYZ), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    ASSERT_TRUE(collector.responses[0].error);
    EXPECT_EQ(collector.responses[0].error->message, "Not found in offline database");
}

TEST(OfflineDownloadWithoutNetwork, RegionOperationsFailOrDropTheObserver) {
    auto& registry = FileSourceRegistry::get();
    auto factory = registry.unRegisterFileSourceFactory(FileSourceType::Network);
    const auto options = uniqueOptions();
    auto source = std::make_unique<DatabaseFileSource>(options, ClientOptions());
    registry.registerFileSourceFactory(FileSourceType::Network, std::move(factory));

    std::promise<Expected<OfflineRegion>> created;
    source->createRegion(PyramidRegionDefinition{"https://example.com/style.json", world, 0, 1, 1, true}, {},
                         [&](Expected<OfflineRegion> region) { created.set_value(region); });
    const auto region = created.get_future().get();
    ASSERT_TRUE(region);

    std::promise<Expected<OfflineRegionStatus>> answered;
    source->getRegionStatus(*region, [&](Expected<OfflineRegionStatus> s) { answered.set_value(s); });
    const auto result = answered.get_future().get();
    ASSERT_FALSE(result);
    try {
        std::rethrow_exception(result.error());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Network file source unavailable.");
    }

    auto heard = std::make_shared<Heard>();
    source->setRegionObserver(*region, std::make_unique<Recorder>(heard));
    source->setRegionDownloadState(*region, State::Active);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(heard->mutex);
        return heard->destroyed;
    }));
    settle(100);
    EXPECT_EQ(heard->statusCount(), 0u);
}

// TileJSON allows zooms up to 255 and a region without a max zoom takes the
// tile set's: only the zooms whose tiles can be addressed are walked, and the
// region's observer hears so. A min zoom far above any tile set gives no
// tiles at all.
TEST_F(OfflineDownloadTest, ZoomsBeyondAddressableTilesAreLeftOut) {
    routes["/style.json"] =
        json(R"({"version":8,"layers":[],"sources":{"v":{"type":"vector","maxzoom":255,"tiles":[")" +
             server.url("/t/{z}/{x}/{y}.pbf") + R"("]}}})");
    makeSource();
    const auto infinity = std::numeric_limits<double>::infinity();
    const auto deep =
        createRegion(GeometryRegionDefinition{server.url("/style.json"), Point<double>(1, 1), 0, infinity, 1, true});
    start(deep);
    ASSERT_TRUE(waitForInactive());
    EXPECT_EQ(heard->last().requiredTileCount, std::uint64_t(util::maximumTileZoom + 1));
    EXPECT_TRUE(heard->last().complete());
    {
        std::lock_guard lock(heard->mutex);
        ASSERT_EQ(heard->errors.size(), 1u);
        EXPECT_EQ(heard->errors[0].reason, Reason::Other);
        EXPECT_EQ(heard->errors[0].message, "Offline region " + std::to_string(deep.id) +
                                                " asks for zoom levels above 30, where tiles can't be addressed; its "
                                                "tiles stop at zoom 30");
    }

    // Whether the observer hears of left-out zooms, by the region's zooms.
    struct Case {
        double minZoom, maxZoom;
        std::uint64_t tiles;
        bool told;
    };
    const Case cases[] = {
        {0, 30, 31, false},
        {29, 31, 2, true},
        {40, 50, 0, true},
        {3, 5, 3, false},
    };
    for (const auto& c : cases) {
        heard = std::make_shared<Heard>();
        const auto region = createRegion(
            GeometryRegionDefinition{server.url("/style.json"), Point<double>(1, 1), c.minZoom, c.maxZoom, 1, true});
        start(region);
        ASSERT_TRUE(waitForInactive()) << c.minZoom << " to " << c.maxZoom;
        std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->statuses.back().requiredTileCount, c.tiles) << c.minZoom << " to " << c.maxZoom;
        EXPECT_EQ(heard->errors.size(), c.told ? 1u : 0u) << c.minZoom << " to " << c.maxZoom;
    }
    const auto estimate = status(deep);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->requiredTileCount, std::uint64_t(util::maximumTileZoom + 1));

    const auto high = createRegion(PyramidRegionDefinition{server.url("/style.json"), world, 1e10, infinity, 1, true});
    const auto highStatus = status(high);
    ASSERT_TRUE(highStatus);
    EXPECT_EQ(highStatus->requiredTileCount, 0u);
}

TEST(OfflineDownloadWithoutMaker, RegionStatusSaysDownloadsAreUnavailable) {
    // A database source in a process that never registered a downloader.
    setRegionDownloadMaker({});
    const auto options = uniqueOptions();
    auto source = std::make_unique<DatabaseFileSource>(options, ClientOptions());
    std::promise<Expected<OfflineRegion>> created;
    source->createRegion(PyramidRegionDefinition{"https://example.com/style.json", world, 0, 1, 1, true}, {},
                         [&](Expected<OfflineRegion> region) { created.set_value(region); });
    const auto region = created.get_future().get();
    ASSERT_TRUE(region);

    std::promise<Expected<OfflineRegionStatus>> answered;
    source->getRegionStatus(*region, [&](Expected<OfflineRegionStatus> s) { answered.set_value(s); });
    const auto result = answered.get_future().get();
    registerOfflineRegionDownload();
    ASSERT_FALSE(result);
    try {
        std::rethrow_exception(result.error());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Offline region downloads are unavailable.");
    }
}

// A region made after the database was reset or moved may get the id of a
// region of the old file; it must download its own definition.
TEST_F(OfflineDownloadTest, DownloadsOfAnOldFileEndWithIt) {
    serveVectorStyle();
    routes["/other.json"] = json(R"({"version":8,"sources":{},"layers":[]})");
    answeredTiles = 0;
    const std::string moved = dir.filePath(QStringLiteral("moved.db")).toStdString();
    const std::vector<std::pair<std::string, std::function<void(std::function<void()>)>>> cases = {
        {"reset", [&](std::function<void()> done) { source->resetDatabase([done](std::exception_ptr) { done(); }); }},
        {"new path", [&](std::function<void()> done) { source->setDatabasePath(moved, done); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        options = uniqueOptions().withCachePath(dir.filePath(QString::fromStdString(name + ".db")).toStdString());
        heard = std::make_shared<Heard>();
        makeSource();
        const auto old = worldRegion();
        start(old);
        ASSERT_TRUE(waitFor([&] { return server.held() >= 5; }, 10000));

        std::promise<void> finished;
        operation([&] { finished.set_value(); });
        auto future = finished.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);

        const auto other = createRegion(PyramidRegionDefinition{server.url("/other.json"), world, 0, 1, 1, true});
        ASSERT_EQ(other.id, old.id);  // what makes the mix-up possible
        const auto asked = requestsFor("/other.json");
        auto otherHeard = std::make_shared<Heard>();
        source->setRegionObserver(other, std::make_unique<Recorder>(otherHeard));
        source->setRegionDownloadState(other, State::Active);
        EXPECT_TRUE(waitFor([&] { return otherHeard->inactiveCount() >= 1; }, 5000));
        EXPECT_EQ(requestsFor("/other.json"), asked + 1);
        EXPECT_TRUE(otherHeard->last().complete());
        server.releaseAll(HttpTestServer::status(503));
        source.reset();
        std::remove(moved.c_str());
    }
}

// A world region down to zoom 22 has more tiles than 32 bits count; they are
// counted, not queued one by one, and the database thread stays free.
TEST_F(OfflineDownloadTest, WorldRegionToZoomTwentyTwoIsWalkedAsItGoes) {
    routes["/style.json"] = json(R"({"version":8,"sources":{"v":{"type":"vector","url":")" + server.url("/tiles.json") +
                                 R"("}},"layers":[]})");
    routes["/tiles.json"] = json(R"({"tilejson":"2.2.0","minzoom":0,"maxzoom":22,"tiles":[")" +
                                 server.url("/t/{z}/{x}/{y}.pbf") + R"("]})");
    const double north = 85.0511287798;
    const GeoGeometry shape =
        Polygon<double>{{{-180, -north}, {180, -north}, {180, north}, {-180, north}, {-180, -north}}};
    const std::vector<std::pair<std::string, OfflineRegionDefinition>> cases = {
        {"box", PyramidRegionDefinition{server.url("/style.json"), world, 0, 22, 1, true}},
        {"shape", GeometryRegionDefinition{server.url("/style.json"), shape, 0, 22, 1, true}},
    };
    for (const auto& [name, definition] : cases) {
        SCOPED_TRACE(name);
        options = uniqueOptions().withCachePath(dir.filePath(QString::fromStdString(name + ".db")).toStdString());
        heard = std::make_shared<Heard>();
        // The style is stored alone; the TileJSON and these make the next batch; the rest wait.
        tileRequests = 0;
        answeredTiles = 63;
        const auto before = server.requests().size();
        makeSource();
        const auto region = createRegion(definition);
        start(region);
        // 1 + 4 + ... + 4^22 tiles.
        const std::uint64_t tiles = ((std::uint64_t(1) << 46) - 1) / 3;
        ASSERT_TRUE(waitFor([&] { return heard->last().completedTileCount >= 63 && server.held() > 0; }, 20000));
        const auto running = status(region);
        ASSERT_TRUE(running);
        EXPECT_EQ(running->downloadState, State::Active);
        EXPECT_EQ(running->requiredTileCount, tiles);
        EXPECT_EQ(running->requiredResourceCount, tiles + 2);
        EXPECT_TRUE(running->requiredResourceCountIsPrecise);
        EXPECT_EQ(running->completedTileCount, 63u);
        // Zoom by zoom, row by row: the answered ones are zooms 0 to 3.
        for (std::size_t i = before; i < server.requests().size(); ++i) {
            const auto& target = server.requests()[i].target;
            if (isTileTarget(target)) {
                const int z = std::stoi(target.substr(3));
                EXPECT_LE(z, 3) << target;
            }
        }

        source->setRegionDownloadState(region, State::Inactive);
        EXPECT_TRUE(waitForInactive());
        const auto estimate = status(region);
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->requiredTileCount, tiles);
        EXPECT_EQ(estimate->completedTileCount, 63u);
        server.releaseAll(HttpTestServer::status(503));
        source.reset();
    }
}

// Whatever the bounds, the tiles counted are the tiles fetched: the download
// ends complete and never reports more done than required.
TEST_F(OfflineDownloadTest, AwkwardBoundsCountWhatTheyFetch) {
    serveVectorStyle();
    const std::vector<std::pair<std::string, GeoBounds>> cases = {
        {"a point", GeoBounds(GeoPoint(10, 10), GeoPoint(10, 10))},
        {"a tile corner", GeoBounds(GeoPoint(0, 0), GeoPoint(0, 0))},
        {"the poles", GeoBounds(GeoPoint(89, -10), GeoPoint(90, 10))},
        {"across the antimeridian", GeoBounds(GeoPoint(-20, 170), GeoPoint(-10, 190))},
        {"round the world and more", GeoBounds(GeoPoint(-10, -200), GeoPoint(10, 300))},
    };
    for (const auto& [name, bounds] : cases) {
        SCOPED_TRACE(name);
        options = uniqueOptions().withCachePath(dir.filePath(QString::fromStdString(name + ".db")).toStdString());
        heard = std::make_shared<Heard>();
        makeSource();
        const auto before = server.requests().size();
        const auto region = createRegion(PyramidRegionDefinition{server.url("/style.json"), bounds, 0, 2, 1, true});
        start(region);
        ASSERT_TRUE(waitForInactive());
        std::set<std::string> tiles;
        for (std::size_t i = before; i < server.requests().size(); ++i) {
            if (isTileTarget(server.requests()[i].target))
                tiles.insert(server.requests()[i].target);
        }
        const auto done = heard->last();
        EXPECT_TRUE(done.complete());
        EXPECT_EQ(done.requiredTileCount, tiles.size());
        EXPECT_EQ(done.completedTileCount, tiles.size());
        EXPECT_EQ(done.completedResourceCount, done.requiredResourceCount);
        // What is stored tells the same once the download has ended.
        const auto estimate = status(region);
        ASSERT_TRUE(estimate);
        EXPECT_TRUE(estimate->complete());
        EXPECT_EQ(estimate->requiredTileCount, tiles.size());
        EXPECT_EQ(estimate->completedTileCount, tiles.size());
        {
            std::lock_guard lock(heard->mutex);
            for (const auto& s : heard->statuses) {
                EXPECT_LE(s.completedResourceCount, s.requiredResourceCount);
                EXPECT_LE(s.completedTileCount, s.requiredTileCount);
            }
        }
        source.reset();
    }
}

// A host that pauses and resumes a download many times, and packs and clears
// the cache meanwhile, ends with the region complete and the figures right.
TEST_F(OfflineDownloadTest, PausedResumedPackedAndClearedItStillCompletes) {
    serveVectorStyle();
    makeSource();
    const auto region = worldRegion(0, 2);
    start(region);
    for (int i = 0; i < 30; ++i) {
        settle(5);
        source->setRegionDownloadState(region, State::Inactive);
        if (i % 10 == 3)
            source->packDatabase([](std::exception_ptr error) { EXPECT_EQ(error, nullptr); });
        if (i % 10 == 7)
            source->clearAmbientCache([](std::exception_ptr error) { EXPECT_EQ(error, nullptr); });
        source->setRegionDownloadState(region, State::Active);
    }
    // Once the worker has taken every change (a status answer comes after them),
    // the last activation runs to its end.
    ASSERT_TRUE(status(region));
    ASSERT_TRUE(waitFor([&] { return heard->last().downloadState == State::Inactive; }, 10000));
    EXPECT_TRUE(heard->last().complete());
    const auto done = heard->last();
    EXPECT_EQ(done.requiredTileCount, 21u);
    EXPECT_EQ(done.completedTileCount, 21u);
    EXPECT_EQ(done.requiredResourceCount, 23u);
    EXPECT_EQ(done.completedResourceCount, 23u);
    {
        std::lock_guard lock(heard->mutex);
        for (const auto& s : heard->statuses) {
            EXPECT_LE(s.completedResourceCount, s.requiredResourceCount);
            EXPECT_LE(s.completedTileCount, s.requiredTileCount);
        }
    }
    // Clearing the ambient cache left the region's rows alone.
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_TRUE(estimate->complete());
    EXPECT_EQ(estimate->completedTileCount, 21u);
    EXPECT_EQ(estimate->requiredResourceCount, 23u);
}

// Tiles the download finds already in the ambient cache are the region's from
// then on: clearing or evicting the ambient cache before the download ends
// must not take them, nor leave the region reported complete without them.
TEST_F(OfflineDownloadTest, TilesFoundInTheAmbientCacheStayWithTheRegion) {
    serveVectorStyle();
    makeSource();
    const std::string tileURL = server.url("/t/{z}/{x}/{y}.pbf");
    // The map showed zoom 1 before: those four tiles are ambient.
    for (std::uint32_t x = 0; x < 2; ++x) {
        for (std::uint32_t y = 0; y < 2; ++y) {
            Response response;
            response.data = std::make_shared<const std::string>("ambient");
            source->put(Resource::tile(tileURL, 1, std::int32_t(x), std::int32_t(y), 1, Resource::TileScheme::XYZ),
                        response);
        }
    }
    // The one tile of zoom 0 is held until the cache was cleared.
    answeredTiles = 0;
    const auto region = worldRegion(0, 1);
    start(region);
    ASSERT_TRUE(waitFor([&] { return server.held() == 1 && heard->last().completedTileCount == 4; }, 10000));
    std::promise<std::exception_ptr> cleared;
    source->clearAmbientCache([&](std::exception_ptr error) { cleared.set_value(error); });
    EXPECT_EQ(cleared.get_future().get(), nullptr);
    server.releaseAll(HttpTestServer::Reply{200, {}, "tile"});
    ASSERT_TRUE(waitForInactive());

    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->completedTileCount, 5u);
    EXPECT_TRUE(estimate->complete());
    Collector collector;
    auto handle = source->request(Resource::tile(tileURL, 1, 1, 1, 1, Resource::TileScheme::XYZ), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));
    EXPECT_FALSE(collector.responses[0].error);
}

// Two sources of one TileJSON share its tiles: each is needed, fetched and
// counted once, so the stored region reads back as complete.
TEST_F(OfflineDownloadTest, SourcesSharingATileJSONNeedItsTilesOnce) {
    serveVectorStyle();
    routes["/style.json"] =
        json(R"({"version":8,"sources":{"a":{"type":"vector","url":")" + server.url("/tiles.json") +
             R"("},"b":{"type":"vector","url":")" + server.url("/tiles.json") + R"("}},"layers":[]})");
    const auto region = downloadWorld();
    const auto done = heard->last();
    EXPECT_TRUE(done.complete());
    EXPECT_EQ(done.requiredTileCount, 5u);
    EXPECT_EQ(done.requiredResourceCount, 7u);
    EXPECT_EQ(requestsFor("/tiles.json"), 1u);
    EXPECT_EQ(requestsFor("/t/0/0/0.pbf"), 1u);
    const auto estimate = status(region);
    ASSERT_TRUE(estimate);
    EXPECT_TRUE(estimate->complete());
    EXPECT_EQ(estimate->requiredResourceCount, 7u);
    EXPECT_EQ(estimate->completedResourceCount, 7u);
}

// A cache file found damaged is replaced by a fresh one; the downloads of its
// regions end with it, as when the host resets the database.
TEST_F(OfflineDownloadTest, DownloadsOfADamagedFileEndWithIt) {
    serveVectorStyle();
    routes["/other.json"] = json(R"({"version":8,"sources":{},"layers":[]})");
    answeredTiles = 0;
    makeSource();
    const auto old = worldRegion();
    start(old);
    ASSERT_TRUE(waitFor([&] { return server.held() >= 5; }, 10000));
    {
        // Someone else's bytes over the header: no database any more.
        QFile file(QString::fromStdString(options.cachePath()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(4096, 'x'));
    }
    Collector collector;
    auto handle = source->request(Resource::style(server.url("/style.json")), collector.callback());
    ASSERT_TRUE(collector.waitForCount(1));

    const auto other = createRegion(PyramidRegionDefinition{server.url("/other.json"), world, 0, 1, 1, true});
    ASSERT_EQ(other.id, old.id);
    auto otherHeard = std::make_shared<Heard>();
    source->setRegionObserver(other, std::make_unique<Recorder>(otherHeard));
    source->setRegionDownloadState(other, State::Active);
    EXPECT_TRUE(waitFor([&] { return otherHeard->inactiveCount() >= 1; }, 5000));
    EXPECT_EQ(requestsFor("/other.json"), 1u);
    EXPECT_TRUE(otherHeard->last().complete());
}
