#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPointer>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

using QVeldra::Map;

namespace {

const char* const backgroundStyle =
    R"json({"version": 8, "sources": {}, "layers": [{"id": "bg", "type": "background",
        "paint": {"background-color": "rgb(0, 128, 255)"}}]})json";

const char* const geojsonStyle =
    R"json({"version": 8, "sources": {"dot": {"type": "geojson", "data": {"type": "Feature", "properties": {},
        "geometry": {"type": "Point", "coordinates": [0, 0]}}}},
      "layers": [{"id": "dot", "type": "circle", "source": "dot"}]})json";

// A map whose host handles one of its signals by destroying it, as a window
// that closes when its map has loaded or failed. The code that sent the signal
// is still running below the handler.
struct DestroyingHandler {
    std::string name;
    QVeldra::Settings::MapMode mode;
    // Connects the handler that resets the map; called with the map and the reset.
    std::function<void(Map&, const std::function<void()>&)> connect;
    // What the host does after connecting.
    std::function<void(Map&)> start;
};

void PrintTo(const DestroyingHandler& handler, std::ostream* out) {
    *out << handler.name;
}

void onChange(Map& map, Map::MapChange wanted, const std::function<void()>& destroy) {
    QObject::connect(&map, &Map::mapChanged, [wanted, destroy](Map::MapChange change) {
        if (change == wanted)
            destroy();
    });
}

class MapLifetime : public vdr::test::GlContextFixture, public ::testing::WithParamInterface<DestroyingHandler> {};

}  // namespace

TEST_P(MapLifetime, AHandlerOfItsOwnSignalMayDestroyTheMap) {
    const DestroyingHandler& handler = GetParam();
    QVeldra::Settings settings;
    settings.setCacheDatabasePath(":memory:");
    settings.setMapMode(handler.mode);
    auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
    Map* raw = map.get();
    map->createRenderer();
    map->updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
    QObject::connect(raw, &Map::needsRendering, raw, [raw] { raw->render(); });
    // The private half, a child of the map, must not outlive the detour.
    QPointer<QObject> inner;
    for (QObject* child : raw->children()) {
        if (QByteArray(child->metaObject()->className()) == "QVeldra::MapPrivate")
            inner = child;
    }
    ASSERT_FALSE(inner.isNull());
    bool destroyed = false;
    handler.connect(*raw, [&] {
        if (!destroyed) {
            destroyed = true;
            map.reset();
        }
    });
    handler.start(*raw);
    ASSERT_TRUE(vdr::test::waitFor([&] { return destroyed; }, 10000));
    // Whatever the map had left to do goes quietly, and with the event loop back, the rest of it.
    vdr::test::settle(300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inner.isNull());

    // The thread goes on making maps that work.
    Map next(nullptr, settings, QSize(size.width, size.height), 1.0);
    next.createRenderer();
    next.updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
    QObject::connect(&next, &Map::needsRendering, &next, [&next] { next.render(); });
    next.setStyleJson(backgroundStyle);
    if (handler.mode == QVeldra::Settings::Continuous) {
        EXPECT_TRUE(vdr::test::waitFor([&] { return next.isFullyLoaded(); }, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, MapLifetime,
    ::testing::Values(
        DestroyingHandler{
            "WhenLoadingStarts", QVeldra::Settings::Continuous,
            [](Map& map, const auto& destroy) { onChange(map, Map::MapChangeWillStartLoadingMap, destroy); },
            [](Map& map) { map.setStyleJson(backgroundStyle); }},
        DestroyingHandler{
            "WhenTheStyleLoaded", QVeldra::Settings::Continuous,
            [](Map& map, const auto& destroy) { onChange(map, Map::MapChangeDidFinishLoadingStyle, destroy); },
            [](Map& map) { map.setStyleJson(geojsonStyle); }},
        DestroyingHandler{"WhenTheSourceChanged", QVeldra::Settings::Continuous,
                          [](Map& map, const auto& destroy) { onChange(map, Map::MapChangeSourceDidChange, destroy); },
                          [](Map& map) {
                              map.setStyleJson(geojsonStyle);
                              map.updateSource("dot", {{"data", QByteArray(R"({"type": "FeatureCollection",
                                                                              "features": []})")}});
                          }},
        DestroyingHandler{"WhenAFrameWasFull", QVeldra::Settings::Continuous,
                          [](Map& map, const auto& destroy) {
                              onChange(map, Map::MapChangeDidFinishRenderingFrameFullyRendered, destroy);
                          },
                          [](Map& map) { map.setStyleJson(geojsonStyle); }},
        DestroyingHandler{
            "WhenTheMapLoaded", QVeldra::Settings::Continuous,
            [](Map& map, const auto& destroy) { onChange(map, Map::MapChangeDidFinishLoadingMap, destroy); },
            [](Map& map) { map.setStyleJson(geojsonStyle); }},
        DestroyingHandler{"WhenResizingMovedTheCamera", QVeldra::Settings::Continuous,
                          [](Map& map, const auto& destroy) { onChange(map, Map::MapChangeCameraDidChange, destroy); },
                          [](Map& map) { map.resize(QSize(32, 32), 2.0); }},
        DestroyingHandler{"WhenLoadingFailed", QVeldra::Settings::Continuous,
                          [](Map& map, const auto& destroy) {
                              QObject::connect(&map, &Map::mapLoadingFailed, [destroy] { destroy(); });
                          },
                          [](Map& map) { map.setStyleJson("{ not json"); }},
        DestroyingHandler{"WhenAStillImageIsDone", QVeldra::Settings::Static,
                          [](Map& map, const auto& destroy) {
                              QObject::connect(&map, &Map::staticRenderFinished, [destroy] { destroy(); });
                          },
                          [](Map& map) {
                              map.setStyleJson(geojsonStyle);
                              map.startStaticRender();
                          }}),
    [](const ::testing::TestParamInfo<DestroyingHandler>& info) { return info.param.name; });

namespace {

// Two maps, each drawing in an OpenGL context of its own, as two windows do.
// The first map goes while the second one's context is current.
class MapInAnotherContext : public vdr::test::GlContextFixture, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(MapInAnotherContext, GoingLeavesTheOtherMapsObjectsAlone) {
    const bool contextGoesFirst = GetParam();
    QVeldra::Settings settings;
    settings.setCacheDatabasePath(":memory:");
    const QSize viewport(size.width, size.height);
    // Each map draws with its own context current, as each window makes its own current.
    const auto drawing = [&](Map& map, GLuint target, std::function<void()> makeItsContextCurrent) {
        map.createRenderer();
        map.updateRenderer(viewport, 1.0, target);
        QObject::connect(&map, &Map::needsRendering, &map, [&map, makeItsContextCurrent] {
            makeItsContextCurrent();
            map.render();
        });
        map.setStyleJson(geojsonStyle);
        return vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 10000);
    };

    QOffscreenSurface surface;
    surface.setFormat(context().format());
    surface.create();
    auto first = std::make_unique<QOpenGLContext>();
    first->setFormat(context().format());
    ASSERT_TRUE(first->create());
    ASSERT_TRUE(first->makeCurrent(&surface));
    auto firstTarget =
        std::make_unique<QOpenGLFramebufferObject>(viewport, QOpenGLFramebufferObject::CombinedDepthStencil);
    auto firstMap = std::make_unique<Map>(nullptr, settings, viewport, 1.0);
    ASSERT_TRUE(drawing(*firstMap, firstTarget->handle(), [&] { first->makeCurrent(&surface); }));

    makeCurrent();
    Map second(nullptr, settings, viewport, 1.0);
    ASSERT_TRUE(drawing(second, framebuffer(), [this] { makeCurrent(); }));
    makeCurrent();
    const QImage before = readPixels();

    if (contextGoesFirst) {
        ASSERT_TRUE(first->makeCurrent(&surface));
        firstTarget.reset();
        first.reset();
    }
    makeCurrent();
    firstMap.reset();
    EXPECT_EQ(QOpenGLContext::currentContext(), &context()) << "the host's context is current as it was";

    QSignalSpy frames(&second, &Map::mapChanged);
    second.triggerRepaint();
    ASSERT_TRUE(vdr::test::waitFor([&] {
        for (const auto& arguments : frames) {
            if (arguments.at(0).value<Map::MapChange>() == Map::MapChangeDidFinishRenderingFrameFullyRendered)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(largestDifference(before, readPixels()), 0);
}

INSTANTIATE_TEST_SUITE_P(Contexts, MapInAnotherContext, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ItsContextGoneFirst" : "ItsContextStillThere";
                         });

namespace {

class MapRendererSize : public vdr::test::GlContextFixture {
protected:
    // A continuous map of the background style that draws whenever it asks to.
    std::unique_ptr<Map> backgroundMap(QVeldra::Settings::GLContextMode mode = QVeldra::Settings::SharedGLContext) {
        QVeldra::Settings settings;
        settings.setCacheDatabasePath(":memory:");
        settings.setContextMode(mode);
        auto map = std::make_unique<Map>(nullptr, settings, QSize(size.width, size.height), 1.0);
        map->createRenderer();
        QObject::connect(map.get(), &Map::needsRendering, map.get(), [map = map.get()] { map->render(); });
        map->setStyleJson(backgroundStyle);
        return map;
    }

    // After the fixture's framebuffer and size are handed over again, the map draws its background there.
    void expectASaneSizeDrawsAgain(Map& map) {
        map.updateRenderer(QSize(size.width, size.height), 1.0, framebuffer());
        map.triggerRepaint();
        ASSERT_TRUE(vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 10000));
        vdr::test::settle(400);
        EXPECT_EQ(readPixels().pixelColor(size.width / 2, size.height / 2), QColor(0, 128, 255));
    }
};

}  // namespace

// A host may hand over the size of a window not laid out yet (a default QSize is -1 by -1).
TEST_F(MapRendererSize, ASizeWithoutAreaDrawsNothingAndTheNextOneDrawsAgain) {
    const auto map = backgroundMap();
    vdr::test::LogCapture log;
    for (const QSize& empty : {QSize(), QSize(-4, 10), QSize(10, 0)}) {
        map->updateRenderer(empty, 2.0, framebuffer());
        map->render();
    }
    EXPECT_FALSE(log.contains("Framebuffer not complete")) << "no framebuffer of a size below one pixel is made";
    expectASaneSizeDrawsAgain(*map);
}

// A pixel ratio that is not a number, infinite or so large that the framebuffer would exceed what the
// driver can hold: nothing is drawn (the driver is never asked for such a buffer), and a sane one draws again.
TEST_F(MapRendererSize, APixelRatioBeyondTheDriversLimitsDrawsNothingAndASaneOneDrawsAgain) {
    const auto map = backgroundMap(QVeldra::Settings::UniqueGLContext);
    const QSize viewport(size.width, size.height);
    vdr::test::LogCapture log;
    for (const double ratio :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e6, 1e9, 1e12}) {
        SCOPED_TRACE(ratio);
        map->updateRenderer(viewport, ratio, framebuffer());
        map->render();
    }
    EXPECT_TRUE(log.contains("exceeds the driver's largest")) << log.text();
    // A texture of the host's with a side below zero.
    quint32 texture = 0;
    gl().glGenTextures(1, &texture);
    map->setExternalDrawable(&texture, QSize(-1, -1));
    map->render();
    quint32 none = 0;
    map->setExternalDrawable(&none, QSize());
    gl().glDeleteTextures(1, &texture);
    EXPECT_FALSE(log.contains("Framebuffer not complete"));
    expectASaneSizeDrawsAgain(*map);
}

// A map made with a pixel ratio that is not a positive number draws at ratio 1, with a warning, instead of
// building shaders for a ratio of "nan" that fail to compile and throw out of render.
TEST_F(MapRendererSize, AMapMadeWithAPixelRatioThatIsNoPositiveNumberDrawsAtOne) {
    QVeldra::Settings settings;
    settings.setCacheDatabasePath(":memory:");
    settings.setMapMode(QVeldra::Settings::Static);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    const QSize viewport(size.width, size.height);
    // Lines and circles build shaders of their own for the ratio.
    const char* const lineStyle = R"~({"version": 8, "sources": {"a": {"type": "geojson", "data": {"type": "LineString",
        "coordinates": [[-90, 0], [90, 0]]}}}, "layers": [
        {"id": "bg", "type": "background", "paint": {"background-color": "rgb(0, 128, 255)"}},
        {"id": "line", "type": "line", "source": "a", "paint": {"line-width": 6, "line-color": "#000000"}},
        {"id": "dots", "type": "circle", "source": "a"}]})~";
    for (const double ratio :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -2.0}) {
        SCOPED_TRACE(ratio);
        vdr::test::LogCapture log;
        Map map(nullptr, settings, viewport, ratio);
        EXPECT_TRUE(log.contains("Pixel ratio")) << log.text();
        map.setStyleJson(lineStyle);
        map.createRenderer();
        map.updateRenderer(viewport, 1.0, framebuffer());
        QObject::connect(&map, &Map::needsRendering, &map, [&map] { map.render(); });
        QSignalSpy finished(&map, &Map::staticRenderFinished);
        EXPECT_NO_THROW({
            map.startStaticRender();
            vdr::test::waitFor([&] { return !finished.isEmpty(); }, 10000);
        });
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.first().at(0).toString(), QString());
        const QImage picture = readPixels();
        EXPECT_EQ(picture.pixelColor(2, 2), QColor(0, 128, 255));
        EXPECT_EQ(picture.pixelColor(size.width / 2, size.height / 2), QColor(0, 0, 0)) << "the line is drawn";
        map.destroyRenderer();
    }
}
