// A long-running host leaks nothing: maps made and destroyed again and again (with the network answering or
// failing), styles switched and sources, layers, images and annotations added and removed in loops leave the
// process's threads, descriptors, QObjects and GL names where the first rounds left them, and its heap flat.
// VELDRA_SOAK_SCALE=<n> makes each run n times as long, by hand.
#include "tile_server_map.hpp"

#include "support/file_contents.hpp"
#include "support/process_resources.hpp"

#include <QVeldra/types.hpp>

#include <vdr/gl/gl_uniform_buffer_allocator.hpp>
#include <vdr/offline/offline_region_download.hpp>
#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/file_source_registry.hpp>
#include <vdr/storage/offline_region.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/util/geo_point.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr::test;

namespace {

using IsName = unsigned char (*)(vdr::gl::GLuint);

constexpr std::array glKinds{"glIsBuffer",      "glIsFramebuffer", "glIsRenderbuffer", "glIsTexture",
                             "glIsVertexArray", "glIsProgram",     "glIsShader"};
// Drivers hand out the lowest free names; a leak shows as names that stay taken.
constexpr vdr::gl::GLuint probedNames = 4096;

struct Counts {
    ProcessResources process;
    std::array<std::size_t, glKinds.size()> names{};

    std::string describe() const {
        std::string text = process.describe() + "; GL names";
        for (std::size_t k = 0; k < glKinds.size(); ++k)
            text += std::string(" ") + (glKinds[k] + 4) + " " + std::to_string(names[k]);
        return text;
    }
};

QString geojsonPoints(int round) {
    QStringList features;
    for (int i = 0; i < 20; ++i) {
        features.append(QStringLiteral(R"({"type": "Feature", "properties": {"name": "P%1"},
            "geometry": {"type": "Point", "coordinates": [%2, %3]}})")
                            .arg(i)
                            .arg(-40 + 4 * i + round % 3)
                            .arg((i % 5) * 8 - 20));
    }
    return QStringLiteral(R"({"type": "FeatureCollection", "features": [%1]})").arg(features.join(','));
}

QImage squareIcon(const QColor& colour, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

class HostSoak : public TileServerMap {
protected:
    void SetUp() override {
        TileServerMap::SetUp();
        if (IsSkipped())
            return;
        glyphs = fileContents(VELDRA_FIXTURES "/text/range_0_255.pbf");
        ASSERT_FALSE(glyphs.empty());
        vectorTile = fixtureTile("0_0_0.mvt");
        ASSERT_FALSE(vectorTile.empty());
        answer(true);
        for (std::size_t k = 0; k < glKinds.size(); ++k) {
            isName[k] = reinterpret_cast<IsName>(lookup(glKinds[k]));
            ASSERT_NE(isName[k], nullptr) << glKinds[k];
        }
    }

    // The server answers tiles and glyphs, or, when the network fails, drops some requests and refuses the rest.
    void answer(bool working) {
        server.setHandler([this, working](const HttpTestServer::Request& request) {
            HttpTestServer::Reply reply;
            if (!working) {
                reply = HttpTestServer::status(500);
                reply.drop = request.target.find("/1/") != std::string::npos;
                return reply;
            }
            if (const auto id = tileOf(request.target, "/r"))
                reply.body = pngOf(colourOf(*id));
            else if (request.target.starts_with("/v/"))
                reply.body = vectorTile;
            else if (request.target.starts_with("/fonts/"))
                reply.body = glyphs;
            else
                reply.status = 404;
            return reply;
        });
    }

    // Raster tiles under labelled GeoJSON points, with icons from an image the host adds.
    std::string rasterLabelsStyle() const {
        return R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
               R"(", "sources": {"r": {"type": "raster", "tileSize": 256, "maxzoom": 6, "tiles": [")" +
               server.url("/r/{z}/{x}/{y}.png") + R"("]}, "p": {"type": "geojson", "data": )" +
               geojsonPoints(0).toStdString() + R"(}},
            "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
              {"id": "r", "type": "raster", "source": "r", "paint": {"raster-fade-duration": 0}},
              {"id": "dots", "type": "circle", "source": "p", "paint": {"circle-radius": 3}},
              {"id": "names", "type": "symbol", "source": "p",
               "layout": {"text-field": "{name}", "text-font": ["Soak Sans"], "text-size": 10}}]})";
    }

    // Vector tiles with fills, lines and labels.
    std::string vectorLabelsStyle() const {
        return R"({"version": 8, "glyphs": ")" + server.url("/fonts/{fontstack}/{range}.pbf") +
               R"(", "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
               server.url("/v/{z}/{x}/{y}.pbf") + R"j("]}},
            "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "#eee"}},
              {"id": "areas", "type": "fill", "source": "v", "source-layer": "areas",
               "paint": {"fill-color": "rgb(0, 0, 255)"}},
              {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
               "paint": {"line-width": 2, "line-dasharray": [2, 1]}},
              {"id": "places", "type": "symbol", "source": "v", "source-layer": "places",
               "layout": {"text-field": "{name}", "text-font": ["Soak Sans"]}}]})j";
    }

    // A change shows in the map's state only once the map drew it.
    static bool loads(QVeldra::Map& map) {
        settle(20);
        return waitFor([&] { return map.isFullyLoaded(); }, 10000);
    }

    Counts counts() {
        // What was queued to end (replies, deferred deletes, released file sources) ends first; GL names of
        // what a living map let go are deleted at its next frame.
        if (living)
            living->triggerRepaint();
        settle(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Counts now;
        now.process = ProcessResources::now();
        now.names = liveNames();
        return now;
    }

    std::array<std::size_t, glKinds.size()> liveNames() const {
        std::array<std::size_t, glKinds.size()> names{};
        for (std::size_t k = 0; k < glKinds.size(); ++k) {
            for (vdr::gl::GLuint name = 1; name <= probedNames; ++name)
                names[k] += isName[k](name) ? 1 : 0;
        }
        return names;
    }

    // Runs the rounds, counting after the warm-up ones and at the end; what the warm-up set up may stay,
    // nothing may pile up after it. What lives on through the rounds (a map, a database source) may hold more
    // connections than the warm-up opened, up to Qt's six to a host, each a socket on both ends with a few
    // QObjects, and keeps some GL names for its frames to come.
    void soak(int rounds, int warmUp, const std::function<void(int)>& round, bool livesOn = false) {
        QElapsedTimer timer;
        timer.start();
        Counts warm;
        // A living map deletes the names of what it let go a few frames later, and some of its buffers come
        // and go with the frames: the warm-up's highest counts.
        std::array<std::size_t, glKinds.size()> highest{};
        std::size_t highestHeap = 0;
        for (int i = 0; i < rounds; ++i) {
            round(i);
            if (HasFatalFailure())
                return;
            if (livesOn && i < warmUp) {
                const auto names = liveNames();
                for (std::size_t k = 0; k < glKinds.size(); ++k)
                    highest[k] = std::max(highest[k], names[k]);
                highestHeap = std::max(highestHeap, ProcessResources::now().heap);
            }
            if (i + 1 == warmUp) {
                warm = counts();
                for (std::size_t k = 0; k < glKinds.size(); ++k)
                    warm.names[k] = std::max(warm.names[k], highest[k]);
                warm.process.heap = std::max(warm.process.heap, highestHeap);
            }
            server.forgetRequests();
        }
        const Counts end = counts();
        std::printf("%d rounds in %lld ms\n  after %d: %s\n  at the end: %s\n", rounds,
                    static_cast<long long>(timer.elapsed()), warmUp, warm.describe().c_str(), end.describe().c_str());
        const std::string both = warm.describe() + "\n" + end.describe();
        constexpr std::size_t connectionsToAHost = 6, qobjectsOfASocket = 4;
        const std::size_t moreSockets =
            livesOn ? std::min(end.process.sockets - std::min(end.process.sockets, warm.process.sockets),
                               2 * connectionsToAHost)
                    : 0;
        EXPECT_LE(end.process.threads, warm.process.threads) << both;
        EXPECT_LE(end.process.fileDescriptors, warm.process.fileDescriptors + moreSockets) << both;
        EXPECT_LE(end.process.qobjects, warm.process.qobjects + long(qobjectsOfASocket * moreSockets) + 4) << both;
        for (std::size_t k = 0; k < glKinds.size(); ++k) {
            // Emptied uniform pages, up to a number; shader variants compiled when first drawn; the atlas of
            // the style before on its way out.
            const std::size_t kept = !livesOn ? 0 : k == 0 ? vdr::gl::GlUniformBufferAllocator::maxFreePages : 4;
            EXPECT_LE(end.names[k], warm.names[k] + kept) << glKinds[k] << "\n" << both;
        }
        // Allocator slack and Qt's own caches are allowed for; a leak of a map's worth each round is not.
        // A living map on llvmpipe now and then holds about 15 MiB more for a while (driver storage on the heap,
        // flat over 400 rounds): allowed for.
        const std::size_t heapSlack = livesOn ? (16u << 20) : (4u << 20);
        EXPECT_LE(end.process.heap, warm.process.heap + warm.process.heap / 20 + heapSlack) << both;
    }

    // The map that lives through the rounds, if one does.
    QVeldra::Map* living = nullptr;
    std::string glyphs;
    std::string vectorTile;
    std::array<IsName, glKinds.size()> isName{};
    QObjectCounter qobjects;
};

// The test server answering every request, or failing every one.
struct Network {
    const char* name;
    bool working;
};
constexpr Network networks[] = {{"Working", true}, {"Failing", false}};

std::string nameOf(const ::testing::TestParamInfo<Network>& info) {
    return info.param.name;
}

class HostSoakNetwork : public HostSoak, public ::testing::WithParamInterface<Network> {};

}  // namespace

TEST_P(HostSoakNetwork, MapsMadeAndDestroyedLeaveNothingBehind) {
    answer(GetParam().working);
    const std::string styles[] = {rasterLabelsStyle(), vectorLabelsStyle()};
    soak(soakRounds(60), 10, [&](int i) {
        auto map = start(styles[i % 2], 1 + i % 3);
        map->addImage("mark", squareIcon(QColor(200, 0, 0), 6 + i % 4));
        if (GetParam().working) {
            ASSERT_TRUE(loads(*map)) << "round " << i;
        } else {
            settle(150);
        }
        map->destroyRenderer();
    });
}

INSTANTIATE_TEST_SUITE_P(Networks, HostSoakNetwork, ::testing::ValuesIn(networks), nameOf);

// Styles switched a hundred times on one map leave no more behind than the first few switches.
TEST_F(HostSoak, SwitchingStylesOnOneMapStaysFlat) {
    const std::string styles[] = {rasterLabelsStyle(), vectorLabelsStyle()};
    auto map = start("", 2);
    living = map.get();
    soak(
        soakRounds(100), 10,
        [&](int i) {
            map->setStyleJson(QString::fromStdString(styles[i % 2]));
            map->setZoom(1 + i % 4);
            ASSERT_TRUE(loads(*map)) << "switch " << i;
        },
        true);
    map->destroyRenderer();
}

// Sources, layers, images and annotations added and removed in loops leave nothing behind.
TEST_F(HostSoak, AddingAndRemovingStyleObjectsStaysFlat) {
    auto map = start(rasterLabelsStyle(), 2);
    living = map.get();
    ASSERT_TRUE(loads(*map));
    soak(
        soakRounds(100), 10,
        [&](int i) {
            const QString icon = QStringLiteral("icon%1").arg(i % 7);
            map->addImage(icon, squareIcon(QColor(0, 20 * (i % 10), 200), 8 + i % 9));
            map->addSource("extra", QVariantMap{{"type", "geojson"}, {"data", geojsonPoints(i).toUtf8()}});
            map->addLayer(
                "extra-icons",
                QVariantMap{{"type", "symbol"}, {"source", "extra"}, {"layout", QVariantMap{{"icon-image", icon}}}});
            map->addLayer("extra-names", QVariantMap{{"type", "symbol"},
                                                     {"source", "extra"},
                                                     {"layout", QVariantMap{{"text-field", "{name}"},
                                                                            {"text-font", QStringList{"Soak Sans"}}}}});
            map->addAnnotationIcon(QStringLiteral("pin%1").arg(i % 5), squareIcon(QColor(200, 0, 0), 10 + i % 5));
            std::vector<quint32> annotations;
            for (int a = 0; a < 6; ++a) {
                const double x = -30 + 10 * a + i % 3;
                annotations.push_back(map->addAnnotation(QVariant::fromValue(
                    QVeldra::SymbolAnnotation{QVeldra::Coordinate(10, x), QStringLiteral("pin%1").arg(i % 5)})));
                annotations.push_back(map->addAnnotation(QVariant::fromValue(QVeldra::LineAnnotation(
                    QVeldra::ShapeGeometry(QVeldra::ShapeGeometry::LineStringType,
                                           {{{QVeldra::Coordinate(-10, x), QVeldra::Coordinate(20, x + 5)}}}),
                    1.0f, 2.0f, Qt::red))));
                annotations.push_back(map->addAnnotation(QVariant::fromValue(QVeldra::FillAnnotation(
                    QVeldra::ShapeGeometry(QVeldra::ShapeGeometry::PolygonType,
                                           {{{QVeldra::Coordinate(-20, x), QVeldra::Coordinate(-20, x + 4),
                                              QVeldra::Coordinate(-16, x + 4), QVeldra::Coordinate(-20, x)}}}),
                    0.5f, Qt::green))));
            }
            ASSERT_TRUE(loads(*map)) << "round " << i;
            settle(20);
            for (quint32 id : annotations)
                map->removeAnnotation(id);
            map->removeLayer("extra-names");
            map->removeLayer("extra-icons");
            map->removeSource("extra");
            map->removeImage(icon);
            ASSERT_TRUE(loads(*map)) << "round " << i;
        },
        true);
    map->destroyRenderer();
}

namespace {

// A tile of noise, which no codec shrinks: the cache fills quickly.
std::string noiseTile(quint32 seed) {
    QImage image(128, 128, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class Silent final : public vdr::RegionDownloadObserver {
public:
    explicit Silent(std::shared_ptr<std::atomic<int>> heard_) : heard(std::move(heard_)) {}
    void onStatus(vdr::OfflineRegionStatus) override { ++*heard; }
    void onResponseError(vdr::Response::Error) override { ++*heard; }

private:
    std::shared_ptr<std::atomic<int>> heard;
};

// The cache database of the maps' settings, shared with them, beside the soaking host.
class CacheSoak : public HostSoak {
protected:
    void SetUp() override {
        HostSoak::SetUp();
        if (IsSkipped())
            return;
        vdr::registerOfflineRegionDownload();
        auto options = vdr::StorageOptions::Default()
                           .withCachePath(settings.cacheDatabasePath().toStdString())
                           .withAssetPath(settings.assetPath().toStdString());
        database = std::static_pointer_cast<vdr::DatabaseFileSource>(
            vdr::FileSourceRegistry::get().getFileSource(vdr::FileSourceType::Database, options, vdr::ClientOptions()));
    }
    void TearDown() override {
        database.reset();
        HostSoak::TearDown();
    }

    template <typename T, typename Call>
    T await(Call call) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        call([promise](T value) { promise->set_value(std::move(value)); });
        if (!waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000))
            throw std::runtime_error("the database source never answered");
        return future.get();
    }

    std::shared_ptr<vdr::DatabaseFileSource> database;
};

class RegionSoak : public CacheSoak, public ::testing::WithParamInterface<Network> {};

}  // namespace

// A region's download started and cancelled again and again, its region deleted now and then, with the network
// answering or failing, leaves nothing running and nothing piling up.
TEST_P(RegionSoak, DownloadsStartedAndCancelledLeaveNothingBehind) {
    const std::string style = rasterLabelsStyle();
    const bool working = GetParam().working;
    server.setHandler([&](const HttpTestServer::Request& request) {
        if (!working)
            return HttpTestServer::status(request.target.find("/2/") != std::string::npos ? 503 : 500);
        HttpTestServer::Reply reply;
        if (request.target == "/style.json")
            reply.body = style;
        else if (const auto id = tileOf(request.target, "/r"))
            reply.body = pngOf(colourOf(*id));
        else if (request.target.starts_with("/fonts/"))
            reply.body = glyphs;
        else
            reply.status = 404;
        return reply;
    });
    auto heard = std::make_shared<std::atomic<int>>(0);
    const vdr::GeoBounds bounds{vdr::GeoPoint(-30, -40), vdr::GeoPoint(30, 40)};
    const int rounds = soakRounds(40);
    soak(
        rounds, rounds / 2,
        [&](int i) {
            const auto region = await<vdr::Expected<vdr::OfflineRegion>>([&](auto done) {
                database->createRegion(vdr::PyramidRegionDefinition{server.url("/style.json"), bounds, 0, 5, 1, false},
                                       {'s'}, std::move(done));
            });
            ASSERT_TRUE(region) << "round " << i;
            const int before = *heard;
            database->setRegionObserver(*region, std::make_unique<Silent>(heard));
            database->setRegionDownloadState(*region, vdr::OfflineRegionDownloadState::Active);
            waitFor([&] { return *heard > before + 3; }, 300);
            settle(i % 3 * 20);
            database->setRegionDownloadState(*region, vdr::OfflineRegionDownloadState::Inactive);
            const auto deleted =
                await<std::exception_ptr>([&](auto done) { database->deleteRegion(*region, std::move(done)); });
            EXPECT_FALSE(deleted) << "round " << i;
        },
        true);
    const auto left = await<vdr::Expected<std::vector<vdr::OfflineRegion>>>(
        [&](auto done) { database->listRegions(std::move(done)); });
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

INSTANTIATE_TEST_SUITE_P(Networks, RegionSoak, ::testing::ValuesIn(networks), nameOf);

// A map flown over many zooms puts far more tiles into the ambient cache than its maximum holds: the file stays
// near the maximum, and the map's tiles within what it needs.
TEST_F(CacheSoak, AmbientCacheFileStaysNearItsMaximum) {
    constexpr std::uint64_t maximum = 1u << 20;
    EXPECT_FALSE(
        await<std::exception_ptr>([&](auto done) { database->setMaximumAmbientCacheSize(maximum, std::move(done)); }));
    std::size_t served = 0;
    std::uint64_t servedBytes = 0;
    server.setHandler([&](const HttpTestServer::Request& request) {
        HttpTestServer::Reply reply;
        if (const auto id = tileOf(request.target, "/r")) {
            reply.body = noiseTile(quint32(id->z * 100000 + id->x * 1000 + id->y));
            ++served;
            servedBytes += reply.body.size();
        } else {
            reply.status = 404;
        }
        return reply;
    });
    const std::string style = rasterStyle(R"({"type": "raster", "tileSize": 256, "maxzoom": 12, "tiles": [")" +
                                          server.url("/r/{z}/{x}/{y}.png") + R"("]})");
    auto map = start(style, 2);
    living = map.get();
    const QString path = settings.cacheDatabasePath();
    qint64 largest = 0;
    // Tiles come and go at every zoom: the map keeps no more of them, on GL or the heap, than half way.
    const int stops = soakRounds(40);
    soak(
        stops, stops / 2,
        [&](int i) {
            map->setCoordinateZoom(QVeldra::Coordinate(-60 + (i * 37) % 120, -170 + (i * 71) % 340), 3 + i % 9);
            // The map knows of the new tiles only once it drew the new camera.
            settle(50);
            waitFor([&] { return map->isFullyLoaded(); }, 5000);
            largest = std::max(largest, QFileInfo(path).size() + QFileInfo(path + "-wal").size());
        },
        true);
    map->destroyRenderer();
    living = nullptr;
    map.reset();
    settle(300);
    std::printf("%zu tiles served (%llu KiB); the cache file was at most %lld KiB, its maximum %llu KiB\n", served,
                static_cast<unsigned long long>(servedBytes / 1024), static_cast<long long>(largest / 1024),
                static_cast<unsigned long long>(maximum / 1024));
    ASSERT_GT(servedBytes, 4 * maximum) << "the flight did not fill the cache";
    // The schema, the page slack of one write and the journal come on top of the maximum.
    EXPECT_LE(largest, qint64(maximum + maximum / 2 + (256u << 10)));
}
