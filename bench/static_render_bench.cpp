// The bundled example map through the public Qt API, at 1920x1080 on the display's driver (llvmpipe):
//  - BM_StaticRender: ms per still image (style, MBTiles reads, tile decode, layout, render tree, GL), a fresh
//    map each time, at zoom 3 and 5, pitch 0 and 45;
//  - BM_TileDecode: the decode share: every feature's geometry and properties of the tiles in that view, read
//    with the engine's tile reader, beside the time to only inflate them;
//  - BM_LoadedFrame: a frame of the loaded map in continuous mode (render tree and GL), and the latency from
//    an update to needsRendering and from there to the end of render;
//  - BM_SetPaintProperty: a paint property given as JSON text in a QString, beside the same value as a
//    QVariantList.
// Run under scripts/with-display.sh with QT_QPA_PLATFORM=xcb.
#include "support/bench_gl_context.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/util/compression.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

const QSize viewSize(1920, 1080);
constexpr double centreLat = 30;
constexpr double centreLon = 10;
// VELDRA_FIXTURES is joined to the rest as a string literal at compile time; cleanPath then
// resolves the ".." steps.
const QString dataFolder = QDir::cleanPath(QStringLiteral(VELDRA_FIXTURES "/../../examples/data"));

// The example's style with its archive named by full path, as the example host does.
QString styleJson() {
    QFile file(dataFolder + "/style.json");
    // An unreadable file gives an empty style instead of an error, which shows up only later, when
    // the map fails to load.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString json = QString::fromUtf8(file.readAll());
    // The quotes are part of the searched text, so only a complete JSON string is replaced. A
    // style that names its archive differently passes through unchanged.
    json.replace(QStringLiteral("\"mbtiles://world.mbtiles\""),
                 QStringLiteral("\"mbtiles://%1/world.mbtiles\"").arg(dataFolder));
    return json;
}

QVeldra::Settings settings(QVeldra::Settings::MapMode mode) {
    QVeldra::Settings s;
    s.setMapMode(mode);
    s.setContextMode(QVeldra::Settings::UniqueGLContext);
    s.setAssetPath(dataFolder);
    return s;
}

// Creates the shared context on first use. When this returns false the benchmark is already marked
// as skipped and the caller has to return at once, before it makes any GL object.
bool haveContext(benchmark::State& state) {
    if (!vdr::bench::glOnce().backend) {
        state.SkipWithError("no OpenGL ES 3.0 context (run under X with QT_QPA_PLATFORM=xcb)");
        return false;
    }
    return true;
}

void BM_StaticRender(benchmark::State& state) {
    if (!haveContext(state))
        return;
    QOpenGLFramebufferObject framebuffer(viewSize, QOpenGLFramebufferObject::CombinedDepthStencil);
    // Read once before the loop, so that the measured time holds the parsing of the style but not
    // the reading of its file.
    const QString json = styleJson();
    const double zoom = double(state.range(0));
    const double pitch = double(state.range(1));
    int failures = 0;
    for (auto _ : state) {
        // The map lives for one iteration only, so nothing it loaded or laid out is carried over
        // to the next image. Creating and destroying it are timed too.
        QVeldra::Map map(nullptr, settings(QVeldra::Settings::Static), viewSize, 1.0);
        map.setStyleJson(json);
        map.setCoordinateZoom({centreLat, centreLon}, zoom);
        map.setPitch(pitch);
        map.createRenderer();
        map.updateRenderer(viewSize, 1.0, framebuffer.handle());
        // Both signals are connected before startStaticRender, so neither can be missed, even if
        // it is sent during that call. Rendering happens straight from the signal, as nothing here
        // needs the moment of the request.
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&map] { map.render(); });
        bool done = false;
        QObject::connect(&map, &QVeldra::Map::staticRenderFinished, &map, [&](const QString& error) {
            failures += error.isEmpty() ? 0 : 1;
            done = true;
        });
        map.startStaticRender();
        QElapsedTimer timer;
        timer.start();
        // Events have to be processed here for the map's signals to arrive. After 60 seconds the
        // wait is given up, so that a lost image cannot hang the program.
        while (!done && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Waits for the GL work of the image, which would otherwise run on into the next
        // iteration's time.
        vdr::bench::glOnce().context.functions()->glFinish();
        // A timeout is counted here and an image that ended with an error is counted in the
        // handler above. The loop goes on in both cases, and the result is rejected once after it.
        failures += done ? 0 : 1;
        map.destroyRenderer();
    }
    if (failures)
        state.SkipWithError("a still image failed or timed out");
}
// The first argument is the zoom, the second the pitch. Wall-clock time is used because the CPU
// time of this thread would leave out waiting and work done on other threads.
BENCHMARK(BM_StaticRender)
    ->Args({3, 0})
    ->Args({3, 45})
    ->Args({5, 0})
    ->Args({5, 45})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The archive's tiles that a top-down view of the size covers at the zoom (tiles of 512 pixels).
std::vector<std::string> viewTiles(int z) {
    // The width of the whole world in pixels, 4096 at zoom 3. The centre below is in the same
    // pixels, by the Web Mercator projection: longitude 10 gives 190 / 360 * 4096, about 2162, and
    // latitude 30 gives about 1690, counted from the north.
    const double world = 512.0 * std::exp2(z);
    const double cx = (centreLon + 180) / 360 * world;
    const double cy =
        (1 - std::log(std::tan(std::numbers::pi / 4 + centreLat * std::numbers::pi / 360)) / std::numbers::pi) / 2 *
        world;
    const int count = 1 << z;
    std::vector<std::string> tiles;
    const QString name = QStringLiteral("bench_tiles");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(dataFolder + "/world.mbtiles");
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(QStringLiteral(
                "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
            // Columns from the left to the right edge of the view, held within the world. At zoom
            // 3 the edges are at about 1202 and 3122, which gives columns 2 to 6.
            for (int x = std::max(0, int((cx - viewSize.width() / 2.0) / 512));
                 x <= std::min(count - 1, int((cx + viewSize.width() / 2.0) / 512)); ++x) {
                // The same for the rows: about 1150 to 2230 at zoom 3, so rows 2 to 4 and at most
                // 15 tiles in all.
                for (int y = std::max(0, int((cy - viewSize.height() / 2.0) / 512));
                     y <= std::min(count - 1, int((cy + viewSize.height() / 2.0) / 512)); ++y) {
                    query.addBindValue(z);
                    query.addBindValue(x);
                    // MBTiles counts its rows from the south, while y counts from the north: at
                    // zoom 3, y = 2 is row 5. The three values are bound in the order of the
                    // placeholders.
                    query.addBindValue(count - 1 - y);
                    // A tile the archive lacks is left out, and an archive that does not open
                    // gives an empty list; the "tiles" counter shows how many were found.
                    if (query.exec() && query.next()) {
                        const QByteArray bytes = query.value(0).toByteArray();
                        tiles.emplace_back(bytes.constData(), std::size_t(bytes.size()));
                    }
                }
            }
        }
    }
    // Qt wants no database or query object left on a connection when it is removed, so both are
    // confined to the block above.
    QSqlDatabase::removeDatabase(name);
    return tiles;
}

void BM_TileDecode(benchmark::State& state) {
    const auto tiles = viewTiles(int(state.range(0)));
    std::size_t features = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the counter reports the features of one pass and not a sum
        // that grows with the iterations.
        features = 0;
        for (const auto& compressed : tiles) {
            // Inflating is timed here as well; subtract BM_InflateOnlyPeer, which runs over the
            // same tiles, to get the cost of reading them.
            const vdr::PbfTileData data(std::make_shared<const std::string>(vdr::util::decompress(compressed)));
            for (const char* name : {"countries", "coastline", "tiny_countries"}) {
                const auto layer = data.getLayer(name);
                if (!layer)
                    continue;
                for (std::size_t i = 0; i < layer->featureCount(); ++i) {
                    const auto feature = layer->getFeature(i);
                    // Only the sizes are used, but geometry and properties have to be fetched to
                    // get them.
                    benchmark::DoNotOptimize(feature->getGeometries().size());
                    benchmark::DoNotOptimize(feature->getProperties().size());
                    ++features;
                }
            }
        }
    }
    state.counters["tiles"] = double(tiles.size());
    state.counters["features"] = double(features);
}
BENCHMARK(BM_TileDecode)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_InflateOnlyPeer(benchmark::State& state) {
    const auto tiles = viewTiles(int(state.range(0)));
    for (auto _ : state) {
        for (const auto& compressed : tiles)
            benchmark::DoNotOptimize(vdr::util::decompress(compressed).size());
    }
}
BENCHMARK(BM_InflateOnlyPeer)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

// A continuous map of the bundled style, drawn until it is fully loaded.
struct LoadedMap {
    // The framebuffer is only borrowed by its handle, so it must outlive this object. The
    // constructor returns after 60 seconds even if the map is not loaded, and the caller has to
    // check isFullyLoaded.
    LoadedMap(double zoom, double pitch, quint32 framebuffer)
        : map(nullptr, settings(QVeldra::Settings::Continuous), viewSize, 1.0) {
        map.setStyleJson(styleJson());
        map.setCoordinateZoom({centreLat, centreLon}, zoom);
        map.setPitch(pitch);
        map.createRenderer();
        map.updateRenderer(viewSize, 1.0, framebuffer);
        // The handler only notes the request and its time. Drawing is left to the loops, so that
        // BM_LoadedFrame can time the signal and the frame separately.
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [this] {
            asked = true;
            askedAt = clock.nsecsElapsed();
        });
        clock.start();
        QElapsedTimer timer;
        timer.start();
        while (!map.isFullyLoaded() && timer.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (asked) {
                // Cleared before rendering, so that a request raised during the render is kept for
                // the next round.
                asked = false;
                map.render();
            }
        }
    }
    // Runs before the members are destroyed, so the renderer goes while its map still exists.
    ~LoadedMap() { map.destroyRenderer(); }

    QVeldra::Map map;
    QElapsedTimer clock;
    bool asked = false;
    qint64 askedAt = 0;
};

void BM_LoadedFrame(benchmark::State& state) {
    if (!haveContext(state))
        return;
    QOpenGLFramebufferObject framebuffer(viewSize, QOpenGLFramebufferObject::CombinedDepthStencil);
    LoadedMap loaded(double(state.range(0)), double(state.range(1)), framebuffer.handle());
    if (!loaded.map.isFullyLoaded()) {
        state.SkipWithError("the map never loaded");
        return;
    }
    double toSignal = 0;
    double toRendered = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        // A camera change that keeps the same tiles: an update, then a frame.
        const qint64 start = loaded.clock.nsecsElapsed();
        // Alternates between 0.01 and 0, so each bearing differs from the one before and asks for
        // a real update.
        loaded.map.setBearing(frames % 2 ? 0.0 : 0.01);
        while (!loaded.asked)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        loaded.asked = false;
        loaded.map.render();
        vdr::bench::glOnce().context.functions()->glFinish();
        const qint64 end = loaded.clock.nsecsElapsed();
        // Both sums are in microseconds: up to the signal, and from the signal until GL has
        // finished. They are divided by the number of frames after the loop.
        toSignal += double(loaded.askedAt - start) / 1000.0;
        toRendered += double(end - loaded.askedAt) / 1000.0;
        ++frames;
    }
    state.counters["us_update_to_needsRendering"] = toSignal / double(frames);
    state.counters["us_needsRendering_to_rendered"] = toRendered / double(frames);
}
BENCHMARK(BM_LoadedFrame)
    ->Args({3, 0})
    ->Args({3, 45})
    ->Args({5, 0})
    ->Args({5, 45})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Needs no GL context, as no renderer is created. One map takes all the calls, so from the second
// call on the same value is set again.
void paintProperty(benchmark::State& state, const QVariant& value) {
    QVeldra::Map map(nullptr, settings(QVeldra::Settings::Continuous), viewSize, 1.0);
    map.setStyleJson(styleJson());
    std::size_t refused = 0;
    for (auto _ : state)
        refused += map.setPaintProperty(QStringLiteral("borders"), QStringLiteral("line-width"), value) ? 0 : 1;
    if (refused)
        state.SkipWithError("the property was refused");
}

void BM_SetPaintPropertyJsonString(benchmark::State& state) {
    // The line width runs from 0.6 at zoom 1 to 1.5 at zoom 5, so it is 1.05 at zoom 3. The string
    // is made once, outside the timed loop.
    paintProperty(state, QStringLiteral(R"(["interpolate", ["linear"], ["zoom"], 1, 0.6, 5, 1.5])"));
}
BENCHMARK(BM_SetPaintPropertyJsonString)->Unit(benchmark::kMicrosecond);

void BM_SetPaintPropertyVariantListPeer(benchmark::State& state) {
    // Must stay the same expression as the JSON text above, with a nested list for each inner
    // array, or the two timings no longer compare.
    const QVariantList value{QStringLiteral("interpolate"),
                             QVariantList{QStringLiteral("linear")},
                             QVariantList{QStringLiteral("zoom")},
                             1,
                             0.6,
                             5,
                             1.5};
    paintProperty(state, value);
}
BENCHMARK(BM_SetPaintPropertyVariantListPeer)->Unit(benchmark::kMicrosecond);

}  // namespace
