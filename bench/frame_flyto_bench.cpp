// Milliseconds per continuous frame while the camera flies: the bundled map
// plus heatmap, hillshade and label layers at 1024x768 on the OpenGL ES
// context Mesa gives (llvmpipe by default, GALLIUM_DRIVER=softpipe for the
// other). 300 frames sample a 5 s flight from a zoom-1 world view to Paris at
// zoom 5, pitched 45 degrees; the camera comes from the engine's own flight
// path. A first pass loads every frame's tiles; the timed passes draw frames
// as a host would, one render call each, finished with glFinish.
//
// Instructions per frame: run under callgrind with instrumentation off at the
// start; only the timed frames are counted and dumped:
//   valgrind --tool=callgrind --instr-atstart=no build-bench/bench_frame_flyto
//       --benchmark_filter=FlyTo/iterations:1        (one command line)
// then divide the dump's total Ir by the frame count (VELDRA_BENCH_FRAMES=30 keeps the run short).
#include <vdr/map/transform.hpp>
#include <vdr/map/transform_observer.hpp>

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#ifndef VELDRA_EXAMPLE_DATA
#error "VELDRA_EXAMPLE_DATA must name examples/data"
#endif

namespace {

// VELDRA_BENCH_FRAMES samples the same flight with fewer frames (callgrind runs take long).
const int frameCount = [] {
    const char* text = std::getenv("VELDRA_BENCH_FRAMES");
    const int n = text ? std::atoi(text) : 0;
    return n >= 2 ? n : 300;
}();
const QSize viewSize(1024, 768);

// Elevation in metres of a few smooth ranges, for a DEM with light and shade at every zoom.
double syntheticElevation(double lon, double lat) {
    const double a = std::sin(lon * 0.9) * std::cos(lat * 1.1);
    const double b = std::sin(lon * 4.3 + 1.0) * std::sin(lat * 3.7);
    const double c = std::cos((lon + lat) * 13.1);
    return 3000 + 2500 * a + 1200 * b + 300 * c;
}

// Raster-DEM tiles in the "mapbox" encoding, zooms 0 to 3, in an MBTiles archive.
bool writeDemArchive(const QString& path) {
    const QString connection = QStringLiteral("bench_dem");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        ok = q.exec("CREATE TABLE metadata (name TEXT, value TEXT)") &&
             q.exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)") &&
             q.exec("INSERT INTO metadata VALUES ('name','dem'),('format','png'),('minzoom','0'),('maxzoom','3'),"
                    "('bounds','-180,-85.0511,180,85.0511')");
        db.transaction();
        for (int z = 0; ok && z <= 3; ++z) {
            const int n = 1 << z;
            for (int x = 0; x < n; ++x) {
                for (int y = 0; y < n; ++y) {
                    QImage tile(256, 256, QImage::Format_RGB32);
                    for (int py = 0; py < 256; ++py) {
                        const double my = (y + (py + 0.5) / 256.0) / n;
                        const double lat = std::atan(std::sinh(M_PI * (1 - 2 * my))) * 180 / M_PI;
                        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(py));
                        for (int px = 0; px < 256; ++px) {
                            const double lon = (x + (px + 0.5) / 256.0) / n * 360 - 180;
                            const auto v = static_cast<std::uint32_t>((syntheticElevation(lon, lat) + 10000) * 10);
                            row[px] = qRgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
                        }
                    }
                    QByteArray png;
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    tile.save(&buffer, "PNG");
                    QSqlQuery insert(db);
                    insert.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)");
                    insert.addBindValue(z);
                    insert.addBindValue(x);
                    insert.addBindValue(n - 1 - y);
                    insert.addBindValue(png);
                    ok = ok && insert.exec();
                }
            }
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The bundled style with its archive made absolute, and a heatmap, a hillshade and two label layers added.
QString benchStyle(const QString& demPath) {
    const QDir data(QStringLiteral(VELDRA_EXAMPLE_DATA));
    QFile file(data.filePath("style.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString json = QString::fromUtf8(file.readAll());
    json.replace(QStringLiteral("\"mbtiles://world.mbtiles\""),
                 QStringLiteral("\"mbtiles://%1\"").arg(data.absoluteFilePath("world.mbtiles")));
    json.replace(QStringLiteral("\"sources\": {"),
                 QStringLiteral("\"sources\": {\"dem\": {\"type\": \"raster-dem\", \"url\": \"mbtiles://%1\", "
                                "\"tileSize\": 256},")
                     .arg(demPath));
    const QString extra = QStringLiteral(
        R"({"id": "bench-hillshade", "type": "hillshade", "source": "dem", "paint": {"hillshade-exaggeration": 0.6}},)"
        R"({"id": "bench-heat", "type": "heatmap", "source": "cities", "paint": {"heatmap-radius": 40, "heatmap-opacity": 0.6}},)"
        R"({"id": "bench-country-names", "type": "symbol", "source": "world", "source-layer": "countries",)"
        R"( "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 12}},)"
        R"({"id": "bench-city-names", "type": "symbol", "source": "cities",)"
        R"( "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 11,)"
        R"( "text-offset": [0, 1.2]}},)");
    // Hillshade and heatmap under the cities, labels on top.
    const int citiesLayer = json.indexOf(QStringLiteral("{\n      \"id\": \"cities\""));
    const int at = citiesLayer >= 0 ? citiesLayer : json.lastIndexOf(QLatin1Char('{'));
    json.insert(at, extra.left(extra.indexOf(QStringLiteral("{\"id\": \"bench-country-names\""))));
    const QString labels = extra.mid(extra.indexOf(QStringLiteral("{\"id\": \"bench-country-names\"")));
    const int end = json.lastIndexOf(QLatin1Char(']'));
    json.insert(end, QStringLiteral(",") + labels.left(labels.size() - 1));
    return json;
}

// The cameras of a 5 s flight sampled at 60 frames per second, by the engine's camera controller.
std::vector<QVeldra::CameraOptions> flightCameras() {
    vdr::TimePoint now{};
    vdr::Transform transform(vdr::TransformObserver::nullObserver(), vdr::ConstrainMode::HeightOnly,
                             vdr::ViewportMode::Default, [&] { return now; });
    transform.resize(viewSize.width(), viewSize.height());
    vdr::CameraOptions start;
    start.center = vdr::GeoPoint(30, 10);
    start.zoom = 1;
    transform.jumpTo(start);

    vdr::CameraOptions target;
    target.center = vdr::GeoPoint(48.86, 2.35);
    target.zoom = 5;
    target.pitch = 45;
    target.bearing = 30;
    vdr::CameraAnimation animation;
    animation.duration = std::chrono::seconds(5);
    transform.flyTo(target, animation);

    std::vector<QVeldra::CameraOptions> cameras;
    for (int i = 0; i < frameCount; ++i) {
        now = vdr::TimePoint{} + std::chrono::nanoseconds(5'000'000'000LL * i / (frameCount - 1));
        transform.advanceTransitions(now);
        const vdr::CameraOptions c = transform.getCameraOptions();
        QVeldra::CameraOptions q;
        q.center = QVariant::fromValue(QVeldra::Coordinate(c.center->latitude(), c.center->longitude()));
        q.zoom = *c.zoom;
        q.bearing = *c.bearing;
        q.pitch = *c.pitch;
        cameras.push_back(q);
    }
    return cameras;
}

struct FlightFixture {
    FlightFixture() {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        if (!context.create() || !context.isOpenGLES() || !context.makeCurrent(&surface)) {
            error = "no OpenGL ES 3.0 context (run under scripts/with-display.sh)";
            return;
        }
        if (!dir.isValid() || !writeDemArchive(dir.filePath("dem.mbtiles"))) {
            error = "cannot write the DEM archive";
            return;
        }
        framebuffer = std::make_unique<QOpenGLFramebufferObject>(viewSize, QOpenGLFramebufferObject::CombinedDepthStencil);
        QVeldra::Settings settings;
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        settings.setAssetPath(QStringLiteral(VELDRA_EXAMPLE_DATA));
        map = std::make_unique<QVeldra::Map>(nullptr, settings, viewSize, 1.0);
        const QString style = benchStyle(dir.filePath("dem.mbtiles"));
        if (const char* snapshots = std::getenv("VELDRA_BENCH_SNAPSHOTS")) {
            QFile out(QDir(snapshots).filePath(QStringLiteral("flyto_style.json")));
            if (out.open(QIODevice::WriteOnly))
                out.write(style.toUtf8());
            QFile::copy(dir.filePath("dem.mbtiles"), QDir(snapshots).filePath(QStringLiteral("dem.mbtiles")));
        }
        map->setStyleJson(style);
        map->createRenderer();
        map->updateRenderer(viewSize, 1.0, framebuffer->handle());
        cameras = flightCameras();

        // Load what every frame needs before anything is timed.
        for (const auto& camera : cameras) {
            map->jumpTo(camera);
            QElapsedTimer waited;
            waited.start();
            do {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                map->render();
            } while (!map->isFullyLoaded() && waited.elapsed() < 2000);
        }
    }
    ~FlightFixture() {
        if (map) {
            context.makeCurrent(&surface);
            map->destroyRenderer();
        }
    }

    // One pass over the flight; milliseconds per frame.
    double fly() {
        QOpenGLFunctions* gl = context.functions();
        QElapsedTimer timer;
        timer.start();
        CALLGRIND_START_INSTRUMENTATION;
        for (const auto& camera : cameras) {
            map->jumpTo(camera);
            QCoreApplication::processEvents();
            map->render();
            gl->glFinish();
        }
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT("flight");
        const double ms = double(timer.nsecsElapsed()) / 1e6 / frameCount;
        // VELDRA_BENCH_SNAPSHOTS=dir keeps the first, middle and last frames for a look.
        if (const char* snapshots = std::getenv("VELDRA_BENCH_SNAPSHOTS")) {
            for (const int i : {0, frameCount / 2, frameCount - 1}) {
                map->jumpTo(cameras[std::size_t(i)]);
                QCoreApplication::processEvents();
                map->render();
                framebuffer->toImage().save(QDir(snapshots).filePath(QStringLiteral("flyto_%1.png").arg(i)));
            }
        }
        return ms;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    QTemporaryDir dir;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    std::unique_ptr<QVeldra::Map> map;
    std::vector<QVeldra::CameraOptions> cameras;
    const char* error = nullptr;
};

std::unique_ptr<FlightFixture>& fixtureSlot() {
    static std::unique_ptr<FlightFixture> instance;
    return instance;
}

FlightFixture& fixture() {
    auto& slot = fixtureSlot();
    if (!slot)
        slot = std::make_unique<FlightFixture>();
    return *slot;
}

void FlyTo(benchmark::State& state) {
    FlightFixture& f = fixture();
    if (f.error) {
        state.SkipWithError(f.error);
        return;
    }
    double total = 0;
    for (auto _ : state)
        total += f.fly();
    state.counters["ms_per_frame"] = total / double(state.iterations());
    state.counters["frames"] = benchmark::Counter(double(frameCount * state.iterations()));
    state.SetLabel(reinterpret_cast<const char*>(f.context.functions()->glGetString(GL_RENDERER)));
}
BENCHMARK(FlyTo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FlyTo)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The map, its renderer and the context go while the application still exists.
    fixtureSlot().reset();
    return 0;
}
