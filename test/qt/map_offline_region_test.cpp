#include "tile_server_map.hpp"

#include <vdr/offline/offline_region_download.hpp>
#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/geo_point.hpp>

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr::test;
using namespace std::chrono_literals;
using State = vdr::OfflineRegionDownloadState;

namespace {

// What a region's observer heard, on the database thread; read on the test thread.
struct Heard {
    std::mutex mutex;
    std::vector<vdr::OfflineRegionStatus> statuses;
    std::vector<vdr::Response::Error> errors;

    vdr::OfflineRegionStatus last() {
        std::lock_guard lock(mutex);
        return statuses.empty() ? vdr::OfflineRegionStatus() : statuses.back();
    }
    bool completed() {
        const auto status = last();
        return status.downloadState == State::Inactive && status.complete() && status.requiredResourceCountIsPrecise;
    }
    std::size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

class Recorder final : public vdr::RegionDownloadObserver {
public:
    explicit Recorder(std::shared_ptr<Heard> heard_) : heard(std::move(heard_)) {}
    void onStatus(vdr::OfflineRegionStatus status) override {
        std::lock_guard lock(heard->mutex);
        heard->statuses.push_back(status);
    }
    void onResponseError(vdr::Response::Error error) override {
        std::lock_guard lock(heard->mutex);
        heard->errors.push_back(error);
    }

private:
    std::shared_ptr<Heard> heard;
};

// Offline regions as a host uses them beside a map: the region operations of
// the cache database the map shares, a raster style served over HTTP, and the
// map drawn offline from what the region stored.
class MapOfflineRegion : public TileServerMap {
protected:
    void SetUp() override {
        TileServerMap::SetUp();
        if (IsSkipped())
            return;
        // Static test binaries keep the offline library only for what they name.
        vdr::registerOfflineRegionDownload();
        server.setHandler([this](const HttpTestServer::Request& request) { return answer(request); });
    }

    void TearDown() override {
        server.releaseAll(HttpTestServer::status(503));
        database.reset();
        TileServerMap::TearDown();
    }

    HttpTestServer::Reply answer(const HttpTestServer::Request& request) {
        if (auto fault = faults.find(request.target); fault != faults.end() && !fault->second.empty()) {
            const auto reply = fault->second.front();
            if (fault->second.size() > 1)
                fault->second.pop_front();  // the last one stays
            return reply;
        }
        if (request.target == "/style.json") {
            HttpTestServer::Reply reply;
            reply.headers = {{"Content-Type", "application/json"}};
            reply.body = rasterStyle(R"({"type": "raster", "tileSize": 512, "tiles": [")" +
                                     server.url("/r/{z}/{x}/{y}.png") + R"("]})");
            return reply;
        }
        if (tileOf(request.target, "/r")) {
            auto reply = answerOf(request.target);
            reply.hold = holdTiles;
            return reply;
        }
        return HttpTestServer::status(404);
    }

    // The tile at the target as the server has it.
    static HttpTestServer::Reply answerOf(const std::string& target) {
        HttpTestServer::Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        reply.body = pngOf(colourOf(*tileOf(target, "/r")));
        return reply;
    }

    // The cache database of the maps' settings, as the registry shares it with them.
    vdr::DatabaseFileSource& cache() {
        if (!database) {
            auto options = vdr::StorageOptions::Default()
                               .withCachePath(settings.cacheDatabasePath().toStdString())
                               .withAssetPath(settings.assetPath().toStdString());
            database = std::static_pointer_cast<vdr::DatabaseFileSource>(vdr::FileSourceRegistry::get().getFileSource(
                vdr::FileSourceType::Database, options, vdr::ClientOptions()));
        }
        return *database;
    }

    // Runs one operation of the database source and serves the HTTP server until it answered.
    template <typename T, typename Call>
    T await(Call call) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        call([promise](T value) { promise->set_value(std::move(value)); });
        if (!waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 10000))
            throw std::runtime_error("the database source never answered");
        return future.get();
    }

    vdr::OfflineRegion create(const vdr::OfflineRegionDefinition& definition) {
        auto region = await<vdr::Expected<vdr::OfflineRegion>>(
            [&](auto done) { cache().createRegion(definition, {'m'}, std::move(done)); });
        if (!region)
            throw std::runtime_error("the region was not created");
        return *region;
    }

    vdr::OfflineRegion pyramid(const vdr::GeoBounds& bounds, double minZoom, double maxZoom) {
        return create(vdr::PyramidRegionDefinition{server.url("/style.json"), bounds, minZoom, maxZoom, 1, false});
    }

    void download(const vdr::OfflineRegion& region) {
        cache().setRegionObserver(region, std::make_unique<Recorder>(heard));
        cache().setRegionDownloadState(region, State::Active);
    }

    vdr::OfflineRegionStatus status(const vdr::OfflineRegion& region) {
        auto found = await<vdr::Expected<vdr::OfflineRegionStatus>>(
            [&](auto done) { cache().getRegionStatus(region, std::move(done)); });
        if (!found)
            throw std::runtime_error("no status");
        return *found;
    }

    std::vector<vdr::OfflineRegion> regions() {
        auto found = await<vdr::Expected<std::vector<vdr::OfflineRegion>>>(
            [&](auto done) { cache().listRegions(std::move(done)); });
        if (!found)
            throw std::runtime_error("no list");
        return *found;
    }

    void clearAndInvalidateTheAmbientCache() {
        EXPECT_FALSE(await<std::exception_ptr>([&](auto done) { cache().invalidateAmbientCache(std::move(done)); }));
        EXPECT_FALSE(await<std::exception_ptr>([&](auto done) { cache().clearAmbientCache(std::move(done)); }));
    }

    // A clean online run of the style at zoom 1, with a cache of its own.
    QImage onlinePicture() {
        const QVeldra::Settings kept = settings;
        settings.setCacheDatabasePath(directory.filePath("online.db"));
        QImage picture;
        {
            auto map = start({}, 1);
            map->setStyleUrl(QString::fromStdString(server.url("/style.json")));
            EXPECT_TRUE(waitFor([&] { return map->isFullyLoaded() && showsQuadrants(); }, 10000));
            picture = readPixels();
            map->destroyRenderer();
        }
        settings = kept;
        return picture;
    }

    // The style drawn at zoom 1 without the network; true once fully loaded.
    std::unique_ptr<QVeldra::Map> startOffline() {
        QVeldra::setNetworkMode(QVeldra::Offline);
        auto map = start({}, 1);
        map->setStyleUrl(QString::fromStdString(server.url("/style.json")));
        return map;
    }

    std::size_t tileRequests(std::size_t from = 0) const {
        std::size_t count = 0;
        for (const auto& target : targets(from))
            count += tileOf(target, "/r").has_value();
        return count;
    }

    const vdr::GeoBounds world{vdr::GeoPoint(-85, -180), vdr::GeoPoint(85, 180)};
    std::shared_ptr<vdr::DatabaseFileSource> database;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::map<std::string, std::deque<HttpTestServer::Reply>> faults;
    bool holdTiles = false;
};

}  // namespace

// The whole world at zooms 0 and 1 is stored with its style; with the ambient
// cache invalidated and cleared and the network off, the map draws the same
// picture as a clean online run and asks the server for nothing.
TEST_F(MapOfflineRegion, ADownloadedRegionDrawsOfflineAsOnline) {
    const QImage online = onlinePicture();
    const auto region = pyramid(world, 0, 1);
    download(region);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    EXPECT_EQ(heard->last().completedResourceCount, 6u);  // the style, 1 tile at zoom 0 and 4 at zoom 1
    EXPECT_EQ(heard->last().completedTileCount, 5u);
    {
        // Progress only grows, and never passes what is required once that is known.
        std::lock_guard lock(heard->mutex);
        for (std::size_t i = 1; i < heard->statuses.size(); ++i) {
            const auto& before = heard->statuses[i - 1];
            const auto& now = heard->statuses[i];
            EXPECT_GE(now.completedResourceCount, before.completedResourceCount) << i;
            EXPECT_GE(now.completedResourceSize, before.completedResourceSize) << i;
            if (now.requiredResourceCountIsPrecise) {
                EXPECT_LE(now.completedResourceCount, now.requiredResourceCount) << i;
            }
        }
    }
    clearAndInvalidateTheAmbientCache();

    const auto served = server.requests().size();
    const auto map = startOffline();
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded() && showsQuadrants(); }, 10000)) << join(targets(served));
    const QImage offline = readPixels();
    save(offline, "offline_region_world");
    EXPECT_EQ(largestDifference(online, offline), 0);
    settle(300);
    EXPECT_EQ(server.requests().size(), served) << join(targets(served));
    const auto done = status(region);
    EXPECT_EQ(done.completedResourceCount, 6u);
    EXPECT_EQ(done.requiredResourceCount, 6u);
    map->destroyRenderer();
}

// A region made for a screen of pixel ratio 2 stores the @2x tiles and both sprite sheets; offline, a map of
// ratio 2 draws the @2x tile from it, and a map of ratio 1 finds no tile of its own there.
TEST_F(MapOfflineRegion, ARegionOfPixelRatioTwoDrawsOfflineAtThatRatio) {
    server.setHandler([this](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        const bool twice = request.target.find("@2x") != std::string::npos;
        if (request.target == "/hidpi.json") {
            reply.body = R"({"version": 8, "sprite": ")" + server.url("/s/sheet") + R"(", "sources": {"r":
                {"type": "raster", "tileSize": 512, "maxzoom": 0, "tiles": [")" +
                         server.url("/h/{z}/{x}/{y}{ratio}.png") + R"("]}},
              "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
                {"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}}]})";
        } else if (request.target.starts_with("/s/sheet") && request.target.ends_with(".json")) {
            reply.body = twice ? R"({"dot": {"x": 0, "y": 0, "width": 32, "height": 32, "pixelRatio": 2}})"
                               : R"({"dot": {"x": 0, "y": 0, "width": 16, "height": 16, "pixelRatio": 1}})";
        } else if (request.target.starts_with("/s/sheet")) {
            reply.body = twice ? pngOf(grey) : pngOf(white);
        } else if (request.target.starts_with("/h/")) {
            reply.body = pngOf(twice ? blue : red);
        } else {
            return HttpTestServer::status(404);
        }
        return reply;
    });
    const auto region = create(vdr::PyramidRegionDefinition{server.url("/hidpi.json"), world, 0, 0, 2, false});
    download(region);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    const auto asked = targets();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"/hidpi.json", "/h/0/0/0@2x.png", "/s/sheet.json", "/s/sheet@2x.json",
                                     "/s/sheet.png", "/s/sheet@2x.png"}))
        << join(asked);
    clearAndInvalidateTheAmbientCache();

    const auto served = server.requests().size();
    QVeldra::setNetworkMode(QVeldra::Offline);
    // Two device pixels to a logical one in the fixture's framebuffer.
    const QSize logical(size.width / 2, size.height / 2);
    QVeldra::Map map(nullptr, settings, logical, 2);
    map.setCoordinateZoom(QVeldra::Coordinate(0, 0), 0);
    map.createRenderer();
    map.updateRenderer(logical, 2, framebuffer());
    QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&map] { map.render(); });
    map.setStyleUrl(server.url("/hidpi.json").c_str());
    EXPECT_TRUE(waitFor([&] { return map.isFullyLoaded() && centre() == blue; }, 10000)) << join(targets(served));
    map.destroyRenderer();

    auto plain = start({}, 0);
    plain->setStyleUrl(server.url("/hidpi.json").c_str());
    settle(800);
    EXPECT_NE(centre(), blue) << "a tile of ratio 2 drawn by a map of ratio 1";
    EXPECT_EQ(server.requests().size(), served);
    plain->destroyRenderer();
}

// Regions over part of the world, a box and a shape: offline the map draws
// their tiles and leaves the rest white, and fetches none of the others.
TEST_F(MapOfflineRegion, TilesOutsideTheRegionAreNeitherDrawnNorFetchedOffline) {
    // Upper right at zoom 1: the tile (1, 1, 0), green.
    const auto box = pyramid(vdr::GeoBounds(vdr::GeoPoint(10, 10), vdr::GeoPoint(60, 100)), 1, 1);
    download(box);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    EXPECT_EQ(heard->last().completedTileCount, 1u);
    // Lower left: the tile (1, 0, 1), blue, under a line.
    heard = std::make_shared<Heard>();
    const auto line = create(vdr::GeometryRegionDefinition{
        server.url("/style.json"), vdr::LineString<double>{vdr::Point<double>(-100, -20), vdr::Point<double>(-20, -60)},
        1, 1, 1, false});
    download(line);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    EXPECT_EQ(heard->last().completedTileCount, 1u);
    clearAndInvalidateTheAmbientCache();
    EXPECT_EQ(regions().size(), 2u);

    const auto served = server.requests().size();
    const auto map = startOffline();
    ASSERT_TRUE(waitFor(
        [&] {
            return quarters() == std::vector<QColor>{white, colourOf({1, 1, 0}), colourOf({1, 0, 1}), white};
        },
        10000))
        << join(targets(served));
    // The same drawn by QPainter: the world's quarters meet at the centre.
    QImage reference(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(white);
    {
        QPainter painter(&reference);
        painter.fillRect(QRect(size.width / 2, 0, size.width / 2, size.height / 2), colourOf({1, 1, 0}));
        painter.fillRect(QRect(0, size.height / 2, size.width / 2, size.height / 2), colourOf({1, 0, 1}));
    }
    const QImage offline = readPixels();
    save(offline, "offline_region_parts");
    EXPECT_EQ(largestDifference(reference, offline), 0);
    settle(300);
    EXPECT_EQ(server.requests().size(), served) << join(targets(served));

    // Back online, the tiles outside come from the server.
    QVeldra::setNetworkMode(QVeldra::Online);
    ASSERT_TRUE(waitFor([&] { return showsQuadrants(); }, 10000)) << join(targets(served));
    EXPECT_GE(tileRequests(served), 2u) << join(targets(served));
    map->destroyRenderer();
}

// Paused with tiles in flight, resumed, then cut off by a restart (a new map
// and database source on the same file): the next process finds the region
// and completes it, and what it stores draws offline.
TEST_F(MapOfflineRegion, APausedAndRestartedDownloadResumesAndCompletes) {
    const QImage online = onlinePicture();
    holdTiles = true;
    const auto region = pyramid(world, 0, 1);
    {
        auto map = start({}, 1);  // the host's map holds the same database
        download(region);
        ASSERT_TRUE(waitFor([&] { return server.held() >= 5; }, 10000)) << server.held();
        cache().setRegionDownloadState(region, State::Inactive);
        ASSERT_TRUE(waitFor([&] { return heard->last().downloadState == State::Inactive; }));
        server.releaseAll(HttpTestServer::Reply{200, {}, pngOf(grey)});  // answers after the pause are dropped
        settle(300);
        const auto paused = status(region);
        EXPECT_EQ(paused.downloadState, State::Inactive);
        EXPECT_LT(paused.completedResourceCount, 6u);

        holdTiles = false;
        faults["/r/1/1/1.png"] = {[] {
            HttpTestServer::Reply reply;
            reply.hold = true;
            return reply;
        }()};
        cache().setRegionDownloadState(region, State::Active);
        ASSERT_TRUE(waitFor([&] { return heard->last().completedTileCount == 4 && server.held() == 1; }, 10000))
            << heard->last().completedTileCount;
        EXPECT_EQ(heard->last().downloadState, State::Active);
        map->destroyRenderer();
    }
    // The process goes: nothing holds the database source any more.
    const std::weak_ptr<vdr::DatabaseFileSource> gone = database;
    database.reset();
    ASSERT_TRUE(waitFor([&] { return gone.expired(); }));
    faults.clear();
    server.releaseAll(HttpTestServer::status(503));
    heard = std::make_shared<Heard>();

    const auto found = regions();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, region.id);
    EXPECT_EQ(found[0].metadata, vdr::OfflineRegionMetadata{'m'});
    const auto before = status(found[0]);
    EXPECT_EQ(before.completedTileCount, 4u);
    EXPECT_FALSE(before.complete());
    const auto served = server.requests().size();
    download(found[0]);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    EXPECT_EQ(heard->last().completedResourceCount, 6u);
    EXPECT_EQ(tileRequests(served), 1u) << join(targets(served));

    clearAndInvalidateTheAmbientCache();
    const auto map = startOffline();
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded() && showsQuadrants(); }, 10000));
    EXPECT_EQ(largestDifference(online, readPixels()), 0);
    map->destroyRenderer();
}

// A tile the server does not have is stored empty; a server failure and a
// body cut short are retried; the region completes and draws what exists.
TEST_F(MapOfflineRegion, ServerFaultsDuringTheDownload) {
    HttpTestServer::Reply cut;
    cut.headers = {{"Content-Type", "image/png"}};
    cut.body = pngOf(colourOf({1, 1, 0}));
    cut.pieces = 4;
    cut.interval = 20ms;
    cut.dropAfterPieces = 1;
    faults["/r/1/0/0.png"] = {HttpTestServer::status(404)};
    faults["/r/1/1/0.png"] = {cut};
    faults["/r/1/0/1.png"] = {HttpTestServer::status(503)};
    // Both failures pass on to the regular answer after one try.
    faults["/r/1/1/0.png"].push_back(answerOf("/r/1/1/0.png"));
    faults["/r/1/0/1.png"].push_back(answerOf("/r/1/0/1.png"));

    const auto region = pyramid(world, 1, 1);
    download(region);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 20000)) << heard->last().completedResourceCount;
    // The missing tile is stored as one without content, and drawn as none.
    EXPECT_EQ(heard->last().completedTileCount, 4u);
    EXPECT_EQ(heard->last().requiredResourceCount, 5u);
    EXPECT_EQ(heard->errorCount(), 2u) << join(targets());
    clearAndInvalidateTheAmbientCache();

    const auto map = startOffline();
    ASSERT_TRUE(waitFor(
        [&] {
            return quarters() ==
                   std::vector<QColor>{white, colourOf({1, 1, 0}), colourOf({1, 0, 1}), colourOf({1, 1, 1})};
        },
        10000));
    map->destroyRenderer();
}

// Regions downloaded into another file are merged into the map's cache: once
// (twice, or the cache into itself, changes nothing), not from a file of
// another schema, and drawn offline.
TEST_F(MapOfflineRegion, RegionsMergedFromAnotherFileDrawOffline) {
    const QImage online = onlinePicture();
    const QString mainPath = settings.cacheDatabasePath();
    const std::string sidePath = directory.filePath("side.db").toStdString();
    settings.setCacheDatabasePath(QString::fromStdString(sidePath));
    const auto downloaded = pyramid(world, 0, 1);
    download(downloaded);
    ASSERT_TRUE(waitFor([&] { return heard->completed(); }, 10000));
    database.reset();
    settings.setCacheDatabasePath(mainPath);

    const auto merge = [&](const std::string& path) {
        return await<vdr::Expected<std::vector<vdr::OfflineRegion>>>(
            [&](auto done) { cache().mergeDatabase(path, std::move(done)); });
    };
    const auto first = merge(sidePath);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().metadata, vdr::OfflineRegionMetadata{'m'});
    const auto again = merge(sidePath);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().id, first->front().id);
    EXPECT_EQ(regions().size(), 1u);

    // A copy of the side file of an older schema (the header's user version 5) is refused.
    const std::string oldPath = directory.filePath("old.db").toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(sidePath), QString::fromStdString(oldPath)));
    {
        QFile old(QString::fromStdString(oldPath));
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.seek(60));
        ASSERT_EQ(old.write(QByteArray("\0\0\0\5", 4)), 4);
    }
    const auto refused = merge(oldPath);
    ASSERT_FALSE(refused);
    try {
        std::rethrow_exception(refused.error());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Merge database has incorrect user_version");
    }
    EXPECT_EQ(regions().size(), 1u);

    // The file merged into itself finds only its own regions.
    const auto itself = merge(mainPath.toStdString());
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->size(), 1u);
    EXPECT_EQ(regions().size(), 1u);

    const auto status = this->status(first->front());
    EXPECT_EQ(status.completedResourceCount, 6u);
    EXPECT_TRUE(status.complete());

    const auto served = server.requests().size();
    clearAndInvalidateTheAmbientCache();
    const auto map = startOffline();
    ASSERT_TRUE(waitFor([&] { return map->isFullyLoaded() && showsQuadrants(); }, 10000));
    EXPECT_EQ(largestDifference(online, readPixels()), 0);
    EXPECT_EQ(server.requests().size(), served);
    map->destroyRenderer();
}
