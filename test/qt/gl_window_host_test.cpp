// A QOpenGLWindow host written from the README and the header comments: the map is made with
// the window, its renderer in initializeGL, and paintGL hands over the window's framebuffer and
// renders; needsRendering asks the window for a frame.
#include "bundled_map_shares.hpp"
#include "support/event_loop.hpp"
#include "support/example_map.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <memory>

namespace {

using QVeldra::Map;

class MapWindow : public QOpenGLWindow {
public:
    MapWindow() {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        setFormat(format);
        QVeldra::Settings settings;
        settings.setAssetPath(QString::fromStdString(vdr::test::exampleData()));
        map = std::make_unique<Map>(nullptr, settings, QSize(256, 192), 1.0);
        connect(map.get(), &Map::needsRendering, this, qOverload<>(&QPaintDeviceWindow::update));
        map->setStyleJson(QString::fromStdString(vdr::test::bundledStyle()));
        map->setCoordinateZoom({30, 10}, 1);
        resize(256, 192);
    }
    ~MapWindow() override {
        // The renderer's GL objects belong to this window's context.
        makeCurrent();
        map.reset();
        doneCurrent();
    }

    std::unique_ptr<Map> map;
    int frames = 0;
    bool es = false;
    QImage lastFrame;

protected:
    void initializeGL() override {
        es = context()->isOpenGLES();
        map->createRenderer();
    }
    void resizeGL(int, int) override { map->resize(size(), devicePixelRatio()); }
    void paintGL() override {
        map->updateRenderer(size(), devicePixelRatio(), defaultFramebufferObject());
        map->render();
        ++frames;
        // What this frame drew, read before the swap leaves the back buffer undefined.
        const QSize pixels = size() * devicePixelRatio();
        QImage image(pixels, QImage::Format_RGBA8888);
        auto* gl = context()->functions();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        lastFrame = image.mirrored();
    }
};

using Shares = vdr::test::BundledMapShares;

class GlWindowHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
        }
        window = std::make_unique<MapWindow>();
        window->show();
        ASSERT_TRUE(vdr::test::waitFor([&] { return window->frames > 0; }, 10000)) << "no frame";
        ASSERT_TRUE(window->es) << "not an OpenGL ES context";
    }

    // Waits for the map to be fully loaded and for a frame drawn after that; answers what it shows.
    QImage drawn() {
        EXPECT_TRUE(vdr::test::waitFor([&] { return window->map->isFullyLoaded(); }, 20000)) << "never loaded";
        const int before = window->frames;
        window->update();
        EXPECT_TRUE(vdr::test::waitFor([&] { return window->frames > before; }));
        return window->lastFrame;
    }

    std::unique_ptr<MapWindow> window;
};

}  // namespace

TEST_F(GlWindowHost, DrawsTheBundledMapAndRestsOnceDrawn) {
    const QImage picture = drawn();
    picture.save(QStringLiteral("/tmp/gl_window_host.png"));
    EXPECT_EQ(picture.size(), QSize(256, 192) * window->devicePixelRatio());
    const Shares shares = vdr::test::bundledMapSharesOf(picture);
    EXPECT_GT(shares.ocean, 0.2);
    EXPECT_GT(shares.land, 0.1);
    // A map at rest asks for no frames: needsRendering comes only when something changed.
    vdr::test::settle(500);
    const int resting = window->frames;
    vdr::test::settle(1000);
    EXPECT_LE(window->frames - resting, 1) << "frames keep coming at rest";
}

TEST_F(GlWindowHost, AResizedWindowShowsTheMapAtItsNewSizeAroundTheSameCentre) {
    drawn();
    window->resize(320, 120);
    ASSERT_TRUE(vdr::test::waitFor([&] { return window->size() == QSize(320, 120); }));
    const QImage picture = drawn();
    EXPECT_EQ(picture.size(), QSize(320, 120) * window->devicePixelRatio());
    const Shares shares = vdr::test::bundledMapSharesOf(picture);
    EXPECT_GT(shares.ocean, 0.1);
    EXPECT_GT(shares.land, 0.1);
    // The centre stays where it was and sits in the middle of the new size.
    const auto centre = window->map->coordinateForPixel(QPointF(160, 60));
    EXPECT_NEAR(centre.first, 30, 1e-6);
    EXPECT_NEAR(centre.second, 10, 1e-6);
    EXPECT_NEAR(window->map->latitude(), 30, 1e-6);
}

TEST_F(GlWindowHost, AHiddenWindowShownAgainDrawsTheCameraItWasGivenMeanwhile) {
    const QImage before = drawn();
    window->hide();
    window->map->setZoom(2);
    vdr::test::settle(200);
    window->show();
    const QImage after = drawn();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before) << "the zoom set while hidden is not shown";
    const Shares shares = vdr::test::bundledMapSharesOf(after);
    EXPECT_GT(shares.ocean + shares.land, 0.5);
    EXPECT_NEAR(window->map->zoom(), 2, 1e-9);
}

// The window goes while the map still draws and loads: its destructor releases the renderer in
// its own context, and nothing that arrives later reaches the gone window.
TEST_F(GlWindowHost, AWindowDestroyedWhileItsMapLoadsEndsQuietly) {
    window->map->setStyleJson(QString::fromStdString(vdr::test::bundledStyle()));
    window->map->setZoom(3);
    window.reset();
    vdr::test::settle(300);
}
