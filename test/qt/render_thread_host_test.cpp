// A host that renders on a thread of its own, as a Qt Quick scene graph does:
// the map lives on the test's thread, the renderer on a render thread with its
// own OpenGL ES context, and frames are asked for through a queued connection.
// The host edits the style and the annotations while frames are drawn.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>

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

// Lives on the render thread; everything GL happens there.
class RenderHost : public QObject {
public:
    RenderHost(Map& map_, QOffscreenSurface& surface_, const QSurfaceFormat& format) : map(map_), surface(surface_) {
        context.setFormat(format);
        created = context.create();
    }

    void start() {
        if (!context.makeCurrent(&surface)) {
            return;
        }
        target = std::make_unique<QOpenGLFramebufferObject>(viewport, QOpenGLFramebufferObject::CombinedDepthStencil);
        map.createRenderer();
        map.updateRenderer(viewport, 1.0, target->handle());
        ready = true;
    }
    void frame() {
        if (ready) {
            map.render();
            ++frames;
        }
    }
    void finish() {
        if (ready) {
            picture = target->toImage().convertToFormat(QImage::Format_RGB32);
            map.destroyRenderer();
            target.reset();
        }
        context.doneCurrent();
    }

    Map& map;
    QOffscreenSurface& surface;
    QOpenGLContext context;
    bool created = false;
    bool ready = false;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::atomic<int> frames{0};
    QImage picture;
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
    QThread thread;
    RenderHost host(map, surface, context().format());
    ASSERT_TRUE(host.created);
    host.context.moveToThread(&thread);
    host.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        &host, [&host] { host.start(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(host.ready);
    ASSERT_TRUE(host.context.isOpenGLES());
    QObject::connect(
        &map, &Map::needsRendering, &host, [&host] { host.frame(); }, Qt::QueuedConnection);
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
    ASSERT_TRUE(vdr::test::waitFor([&] { return map.isFullyLoaded(); }, 20000));
    // At rest: the frames stop.
    int last = -1;
    ASSERT_TRUE(vdr::test::waitFor(
        [&] {
            vdr::test::settle(300);
            const bool atRest = last == host.frames;
            last = host.frames;
            return atRest;
        },
        20000));
    QMetaObject::invokeMethod(
        &host, [&host] { host.finish(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    EXPECT_GT(host.frames, 10);
    save(host.picture, "render_thread_host");
    ASSERT_FALSE(host.picture.isNull());
    EXPECT_EQ(host.picture.pixelColor(48, 48), QColor(Qt::blue)) << "the last colour, in the middle";
    EXPECT_EQ(host.picture.pixelColor(2, 2), QColor(Qt::white));
}
