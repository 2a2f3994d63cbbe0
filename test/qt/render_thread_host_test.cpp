// A host that renders on a thread of its own, as a Qt Quick scene graph does:
// the map lives on the test's thread, the renderer on a render thread with its
// own OpenGL ES context, drawing the frames the map asks for.
// The host edits the style and the annotations while frames are drawn.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>

#include <QCoreApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using QVeldra::Map;

namespace {

const QSize viewport(96, 96);

const char* const style = R"({"version": 8, "sources": {"dot": {"type": "geojson",
    "data": {"type": "Point", "coordinates": [0, 0]}}}, "layers": [
    {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "dot", "type": "circle", "source": "dot", "paint": {"circle-radius": 20, "circle-color": "#000000"}}]})";

// The host's render loop on its own thread: it draws whenever the map has asked for more frames than it has
// drawn, and runs the thread's events between frames. Everything GL happens there; the threads meet only in
// atomics and in the map's own locks.
class RenderLoop {
public:
    RenderLoop(Map& map_, QOffscreenSurface& surface_, const QSurfaceFormat& format) : map(map_), surface(surface_) {
        context.setFormat(format);
        created = context.create();
        thread.reset(QThread::create([this] { run(); }));
        context.moveToThread(thread.get());
    }

    void start() { thread->start(); }
    // Ends the loop after the frames asked for so far; the picture is there afterwards.
    void stop() {
        stopping = true;
        thread->wait();
    }

    Map& map;
    QOffscreenSurface& surface;
    QOpenGLContext context;
    std::unique_ptr<QThread> thread;
    bool created = false;
    std::atomic<bool> ready{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> asked{0};
    std::atomic<int> frames{0};
    QImage picture;

private:
    void run() {
        if (!context.makeCurrent(&surface)) {
            return;
        }
        QOpenGLFramebufferObject target(viewport, QOpenGLFramebufferObject::CombinedDepthStencil);
        map.createRenderer();
        map.updateRenderer(viewport, 1.0, target.handle());
        ready = true;
        while (!stopping || frames < asked) {
            if (frames < asked) {
                ++frames;
                map.render();
            } else {
                QThread::msleep(1);
            }
            // The engine's work for this thread (tiles it owns) arrives through the thread's events.
            QCoreApplication::processEvents();
        }
        picture = target.toImage().convertToFormat(QImage::Format_RGB32);
        map.destroyRenderer();
        context.doneCurrent();
    }
};

class RenderThreadHost : public vdr::test::GlContextFixture {};

}  // namespace

TEST_F(RenderThreadHost, EditsOnTheMapThreadWhileAnotherThreadDrawsEndInTheLastPicture) {
    QVeldra::Settings settings;
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    Map map(nullptr, settings, viewport, 1.0);
    map.setStyleJson(style);
    map.setCoordinateZoom({0, 0}, 2);

    QOffscreenSurface surface;
    surface.setFormat(context().format());
    surface.create();
    RenderLoop loop(map, surface, context().format());
    ASSERT_TRUE(loop.created);
    ASSERT_TRUE(loop.context.isOpenGLES());
    QObject::connect(&map, &Map::needsRendering, &map, [&loop] { ++loop.asked; });
    loop.start();
    ASSERT_TRUE(vdr::test::waitFor([&] { return loop.ready.load(); }, 10000));
    map.triggerRepaint();

    // Recolour the dot, move the camera and add and drop annotations for a while as frames are drawn.
    QImage icon(6, 6, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    map.addAnnotationIcon("red", icon);
    for (int i = 0; i < 60; ++i) {
        map.setPaintProperty("dot", "circle-color", i % 2 ? QColor(Qt::black) : QColor(Qt::green));
        map.setBearing(i * 6);
        const quint32 id = map.addAnnotation(QVariant::fromValue(QVeldra::SymbolAnnotation{{10, double(i)}, "red"}));
        if (i % 3) {
            map.removeAnnotation(id);
        }
        vdr::test::settle(10);
    }
    map.setBearing(0);
    map.setPaintProperty("dot", "circle-color", QColor(Qt::blue));
    const bool loaded = vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 20000);
    if (!loaded) {
        loop.stop();
    }
    ASSERT_TRUE(loaded) << loop.asked << " asked, " << loop.frames << " drawn";
    // At rest: the frames stop.
    int last = -1;
    ASSERT_TRUE(vdr::test::waitFor(
        [&] {
            vdr::test::settle(300);
            const bool atRest = last == loop.frames && loop.frames == loop.asked;
            last = loop.frames;
            return atRest;
        },
        20000));
    loop.stop();
    EXPECT_GT(loop.frames, 10);
    save(loop.picture, "render_thread_host");
    ASSERT_FALSE(loop.picture.isNull());
    EXPECT_EQ(loop.picture.pixelColor(48, 48), QColor(Qt::blue)) << "the last colour, in the middle";
    EXPECT_EQ(loop.picture.pixelColor(2, 2), QColor(Qt::white));
}
