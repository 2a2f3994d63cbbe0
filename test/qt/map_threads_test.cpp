// Hosts that run several maps at once, each on a thread of its own with its
// own OpenGL ES context: the maps share the process's file sources (one cache
// database, one asset root, one network source) and the worker pool. Run under
// ThreadSanitizer these are the tests of what the maps share.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "tile_server_map.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <vdr/util/string.hpp>

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using QVeldra::Map;
using vdr::test::HttpTestServer;

namespace {

// Many small features, so that tiling and parsing the source keep the workers busy for a while.
std::string manyFeatures(int side) {
    std::string out = R"({"type": "FeatureCollection", "features": [)";
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const double lon = -170.0 + 340.0 * i / side, lat = -80.0 + 160.0 * j / side;
            out += std::string(i || j ? "," : "") + R"({"type": "Feature", "properties": {"n": )" +
                   vdr::util::toString(double(i * side + j)) +
                   R"(}, "geometry": {"type": "LineString", "coordinates": [[)" + vdr::util::toString(lon) + "," +
                   vdr::util::toString(lat) + "],[" + vdr::util::toString(lon + 1.5) + "," +
                   vdr::util::toString(lat + 1.0) + "]]}}";
        }
    }
    return out + "]}";
}

// One host thread: a map made there draws into a framebuffer of that thread's
// context whenever it asks to. The surface is made on the GUI thread, as Qt wants.
class MapThread {
public:
    using Body = std::function<void(MapThread&)>;

    MapThread(const QSurfaceFormat& format, QVeldra::Settings settings_, QSize viewport_, Body body_)
        : settings(std::move(settings_)), viewport(viewport_), body(std::move(body_)) {
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        created = context.create() && context.isOpenGLES();
        thread.reset(QThread::create([this] { run(); }));
        context.moveToThread(thread.get());
    }

    ~MapThread() { finish(60000); }

    void start() { thread->start(); }
    bool finish(int milliseconds) { return thread->wait(QDeadlineTimer(milliseconds)); }
    bool isDone() const { return done.load(); }

    // On the thread: a continuous map drawn into the thread's framebuffer.
    std::unique_ptr<Map> makeMap() {
        auto map = std::make_unique<Map>(nullptr, settings, viewport, 1.0);
        map->createRenderer();
        map->updateRenderer(viewport, 1.0, target->handle());
        Map* raw = map.get();
        QObject::connect(raw, &Map::needsRendering, raw, [raw] { raw->render(); });
        return map;
    }
    QImage readPicture() { return target->toImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied); }

    bool created = false;
    QImage picture;  // what the body left there
    std::atomic<bool> ready{false};

private:
    void run() {
        if (context.makeCurrent(&surface)) {
            target =
                std::make_unique<QOpenGLFramebufferObject>(viewport, QOpenGLFramebufferObject::CombinedDepthStencil);
            ready = true;
            body(*this);
            target.reset();
            context.doneCurrent();
        }
        context.moveToThread(QCoreApplication::instance()->thread());
        done = true;
    }

    QVeldra::Settings settings;
    QSize viewport;
    Body body;
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<QThread> thread;
    std::atomic<bool> done{false};
};

// Waits on the calling thread until the map has loaded and its frames have stopped.
bool loadedAndAtRest(Map& map) {
    if (!vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 60000))
        return false;
    vdr::test::settle(300);
    return map.isFullyLoaded();
}

class MapThreads : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(root.isValid());
        // Vector tiles that arrive in pieces, so that the maps are still loading them while they edit the style.
        server.setHandler([this](const HttpTestServer::Request& request) {
            int z = 0, x = 0, y = 0;
            HttpTestServer::Reply reply;
            if (std::sscanf(request.target.c_str(), "/v/%d/%d/%d.pbf", &z, &x, &y) != 3 || z > 1) {
                reply.status = 404;
                return reply;
            }
            ++served;
            reply.body =
                vdr::test::fixtureTile(std::to_string(z) + "_" + std::to_string(x) + "_" + std::to_string(y) + ".mvt");
            reply.headers = {{"Cache-Control", "max-age=3600"}};
            reply.pieces = slowTiles ? 4 : 1;
            reply.interval = std::chrono::milliseconds(slowTiles ? 40 : 0);
            return reply;
        });
        write("style.json", style());
        write("lines.geojson", QByteArray::fromStdString(manyFeatures(60)));
        write("sprite.png", QByteArray::fromStdString(vdr::test::pngOf(QColor(0, 160, 0))));
        write("sprite.json", R"({"dot": {"x": 0, "y": 0, "width": 16, "height": 16, "pixelRatio": 1}})");

        settings.setCacheDatabasePath(root.filePath("cache.db"));
        settings.setAssetPath(root.path());
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        settings.setMapMode(QVeldra::Settings::Continuous);
    }

    void write(const QString& name, const QByteArray& bytes) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray style() const {
        const std::string tiles = server.url("/v/{z}/{x}/{y}.pbf");
        return QByteArray::fromStdString(R"j({"version": 8, "sprite": "asset://sprite",
          "sources": {"v": {"type": "vector", "maxzoom": 1, "tiles": [")j" +
                                         tiles + R"j("]},
                      "lines": {"type": "geojson", "data": "asset://lines.geojson"}},
          "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
            {"id": "lines", "type": "line", "source": "lines", "paint": {"line-color": "#808080"}},
            {"id": "areas", "type": "fill", "source": "v", "source-layer": "areas",
             "paint": {"fill-color": "rgb(0, 0, 255)", "fill-antialias": false}},
            {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
             "paint": {"line-color": "#ff0000", "line-width": 3}},
            {"id": "places", "type": "symbol", "source": "v", "source-layer": "places",
             "layout": {"icon-image": "dot", "icon-allow-overlap": true}}]})j");
    }

    // A map in the state that every edit below ends in: the style as written.
    void drawTheStyle(Map& map) {
        map.setTransitionOptions(0, 0);
        map.setCoordinateZoom({0, 0}, 1);
        map.setStyleUrl("asset://style.json");
    }

    // The host edits the style on the map thread while the tiles are on their way, and ends as it began.
    static void editWhileLoading(Map& map, int seed) {
        ASSERT_TRUE(vdr::test::waitFor([&] { return map.layerExists("areas"); }, 30000));
        for (int i = 0; i < 24; ++i) {
            const int step = i + seed;
            map.setPaintProperty("areas", "fill-color", step % 2 ? QColor(Qt::red) : QColor(Qt::green));
            map.setLayoutProperty("places", "visibility", step % 3 ? "visible" : "none");
            map.setFilter("roads", QVariantList{"==", QVariantList{"get", "class"}, "primary"});
            const QString id = QStringLiteral("extra%1").arg(step);
            map.addSource(id,
                          {{"type", "geojson"}, {"data", QByteArray(R"({"type": "Point", "coordinates": [10, 10]})")}});
            map.addLayer(id, {{"type", "circle"}, {"source", id}}, "roads");
            if (step % 2) {
                map.removeLayer(id);
                map.removeSource(id);
            }
            vdr::test::settle(10);
        }
        for (int i = 0; i < 24; ++i) {
            const QString id = QStringLiteral("extra%1").arg(i + seed);
            if (map.layerExists(id)) {
                map.removeLayer(id);
                map.removeSource(id);
            }
        }
        map.setPaintProperty("areas", "fill-color", QColor(0, 0, 255));
        map.setLayoutProperty("places", "visibility", "visible");
        map.setFilter("roads", QVariant());
    }

    // The picture of the style drawn by a map on the test's own thread.
    QImage reference() {
        Map map(nullptr, settings, QSize(size.width, size.height), 1.0);
        map.createRenderer();
        map.updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        QObject::connect(&map, &Map::needsRendering, &map, [&map] { map.render(); });
        drawTheStyle(map);
        EXPECT_TRUE(loadedAndAtRest(map));
        QImage picture = readPixels();
        map.destroyRenderer();
        return picture;
    }

    // Runs the bodies on threads of their own while this thread serves their
    // requests, after doing what it has to do meanwhile.
    std::vector<std::unique_ptr<MapThread>> runThreads(const std::vector<MapThread::Body>& bodies,
                                                       const std::function<void()>& meanwhile = {}) {
        std::vector<std::unique_ptr<MapThread>> threads;
        for (const auto& body : bodies) {
            threads.push_back(
                std::make_unique<MapThread>(context().format(), settings, QSize(size.width, size.height), body));
            EXPECT_TRUE(threads.back()->created);
        }
        for (auto& thread : threads)
            thread->start();
        if (meanwhile)
            meanwhile();
        const bool ended = vdr::test::waitFor(
            [&] {
                for (auto& thread : threads) {
                    if (!thread->isDone())
                        return false;
                }
                return true;
            },
            180000);
        EXPECT_TRUE(ended) << "every map thread ended";
        for (auto& thread : threads)
            thread->finish(ended ? 10000 : 0);
        makeCurrent();
        return threads;
    }

    HttpTestServer server;
    QTemporaryDir root;
    QVeldra::Settings settings;
    std::atomic<int> served{0};
    bool slowTiles = true;
};

}  // namespace

// Three maps at once fill the one cache database from the network, three more
// read it back while a map on the test's thread draws as well; each edits the
// style as its tiles arrive and ends in the picture of the style.
TEST_F(MapThreads, MapsOnSeveralThreadsShareOneCacheAndOneAssetRoot) {
    vdr::test::LogCapture log;
    const auto body = [this](int seed) {
        return [this, seed](MapThread& host) {
            auto map = host.makeMap();
            drawTheStyle(*map);
            editWhileLoading(*map, seed);
            EXPECT_TRUE(loadedAndAtRest(*map)) << "map " << seed;
            host.picture = host.readPicture();
            map->destroyRenderer();
        };
    };
    const auto fromTheNetwork = runThreads({body(0), body(1), body(2)});
    const int fetched = served.load();
    EXPECT_GE(fetched, 4) << "the four tiles of zoom 1 came from the server";

    // The reference is drawn while the next three threads read the cache.
    QImage picture;
    const auto fromTheCache = runThreads({body(10), body(11), body(12)}, [&] { picture = reference(); });
    EXPECT_EQ(served.load(), fetched) << "the fresh tiles came from the shared cache";
    save(picture, "map_threads_reference");
    EXPECT_EQ(picture.pixelColor(size.width / 2 + 7, size.height - 3), QColor(0, 0, 255)) << "an area";
    for (const auto* thread : {fromTheNetwork[0].get(), fromTheNetwork[1].get(), fromTheNetwork[2].get(),
                               fromTheCache[0].get(), fromTheCache[1].get(), fromTheCache[2].get()}) {
        ASSERT_FALSE(thread->picture.isNull());
        EXPECT_EQ(largestDifference(thread->picture, picture), 0);
    }
    save(fromTheCache[0]->picture, "map_threads_from_cache");
    EXPECT_FALSE(log.contains("Failed to load")) << log.text();
}

// Maps destroyed on their threads at a spread of moments after their style
// loaded, while their tiles are fetched, tiled and parsed on the workers; the
// threads go on making maps that draw.
TEST_F(MapThreads, MapsDestroyedWhileTheirTilesAreOnTheWorkers) {
    slowTiles = false;
    std::atomic<int> destroyedLoading{0};
    const auto body = [&](int seed) {
        return [&, seed](MapThread& host) {
            for (int round = 0; round < 8; ++round) {
                auto map = host.makeMap();
                drawTheStyle(*map);
                ASSERT_TRUE(vdr::test::waitFor([&] { return map->layerExists("areas"); }, 30000));
                const bool keepRenderer = (round + seed) % 2;
                vdr::test::settle(((round * 7 + seed * 3) % 9) * 4);
                if (!map->isFullyLoaded())
                    ++destroyedLoading;
                if (!keepRenderer)
                    map->destroyRenderer();
                map.reset();
            }
            auto map = host.makeMap();
            drawTheStyle(*map);
            EXPECT_TRUE(loadedAndAtRest(*map)) << "map " << seed;
            host.picture = host.readPicture();
            map->destroyRenderer();
        };
    };
    // Tiles come at once, from the server or from the cache the first maps filled.
    const auto threads = runThreads({body(0), body(1), body(2)});
    const QImage picture = reference();
    EXPECT_GT(destroyedLoading.load(), 0) << "some maps went while their tiles were still loading";
    for (const auto& thread : threads) {
        ASSERT_FALSE(thread->picture.isNull());
        EXPECT_EQ(largestDifference(thread->picture, picture), 0);
    }
}
