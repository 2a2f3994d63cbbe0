/*
 * Runs a map item in a live Qt Quick window and checks what reaches the node's map and the screen.
 * The fixture writes an empty style to disk and builds a window with a host item; a test then sets
 * items and view, shows the window and calls frameUntil until a condition holds. Results come back
 * in two ways: the inspect callback copies values from the node's map into the test's locals, and
 * grabWindow gives pixels whose expected places follow from the view and Web Mercator.
 */
#include "fake_location_item.hpp"
#include "host_map_item.hpp"

#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/location_map_host.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/map_item_features.hpp>
#include <QVeldra/texture_node_opengl.hpp>

#include <QFile>
#include <QGeoRectangle>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace QVeldra;

namespace {

// Members are destroyed in reverse order, so the window goes before the temporary directory that
// holds its style.
class LocationSceneGraph : public ::testing::Test {
protected:
    // Qt Quick settles on a render loop with its first window, so the choice has to be made before
    // any SetUp creates one.
    static void SetUpTestSuite() {
        // ctest runs the suite again with the threaded loop.
        useLocationRenderLoop();
    }

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets the null host.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
        }
        QFile style(dir.filePath("style.json"));
        ASSERT_TRUE(style.open(QIODevice::WriteOnly));
        // With no sources and no layers, the lake's colours in a shot can come only from the item
        // under test.
        style.write(R"({"version": 8, "sources": {}, "layers": []})");
        style.close();
        styleUrl = QUrl::fromLocalFile(style.fileName()).toString();

        // Fills window and returns the item in it. At 200 by 160 the view's centre falls on pixel
        // (100, 80).
        host = hostMapItemIn(window, QSize(200, 160));
        host->metadata = {{"url", styleUrl}};
    }

    // Requests frames and handles events until done() holds or 20 seconds pass. done() runs once
    // more for the result, so a predicate must give the same answer when repeated, including one
    // that grabs the window.
    bool frameUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            host->update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Latched, because the timer may start and stop again long before a test looks at it.
            sawRefresh = sawRefresh || host->controller.refreshTimer().isActive();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    QTemporaryDir dir;
    QString styleUrl;
    bool sawRefresh = false;
    std::unique_ptr<QQuickWindow> window;
    HostMapItem* host = nullptr;
};

}  // namespace

TEST_F(LocationSceneGraph, TheNodesMapTakesStyleCameraSizeAndQueuedItems) {
    FakeLocationItem lake;
    lake.objectName = QStringLiteral("lake");
    lake.geoShape = QGeoRectangle(QGeoCoordinate(10, 0), QGeoCoordinate(0, 10));
    host->items = {&lake};
    host->controller.addMapItem(lake);
    host->view.center = QGeoCoordinate(5, 5);
    // The host's zoom 4 is expected as 3 in the map: 256 * 2^4 and 512 * 2^3 both make the world
    // 4096 pixels wide.
    host->view.zoom = 4;

    QString url;
    double zoom = 0;
    QSize size;
    bool lakeShown = false;
    // The locals are captured by reference and keep the values of the latest inspected frame, so a
    // wait for a new map must reset them first.
    host->inspect = [&](TextureNodeOpenGL& node) {
        url = node.map()->styleUrl();
        zoom = node.map()->zoom();
        size = node.size();
        lakeShown = node.map()->layerExists("QtLocation-lake");
    };
    window->show();
    ASSERT_TRUE(frameUntil([&] { return host->frames > 0; }));
    ASSERT_TRUE(host->es) << "Qt Quick must run on OpenGL ES";
    ASSERT_NE(host->lastNode, nullptr);
    EXPECT_EQ(url, styleUrl);
    EXPECT_DOUBLE_EQ(zoom, 3.0);
    EXPECT_EQ(size, QSize(200, 160));

    // Once the style has loaded the queue is applied at the next frame.
    ASSERT_TRUE(frameUntil([&] { return lakeShown; }));
    EXPECT_TRUE(host->controller.styleReady());
    EXPECT_TRUE(host->controller.pendingChanges().empty());
    EXPECT_EQ(host->controller.dirtyFlags(), 0u);
    if (qgetenv("QSG_RENDER_LOOP") == "threaded") {
        // Another thread draws: a loading map asks for frames by the timer until it is fully loaded.
        EXPECT_TRUE(sawRefresh);
        EXPECT_TRUE(frameUntil([&] { return !host->controller.refreshTimer().isActive(); }));
    } else {
        EXPECT_FALSE(sawRefresh) << "one thread draws: no refresh timer";
    }
    // The lake (ten degrees square, about 114 pixels at map zoom 3) covers the middle.
    QImage shot;
    // The layer can exist before its pixels are drawn, so the shot is retaken until the middle
    // turns red.
    ASSERT_TRUE(frameUntil([&] {
        shot = window->grabWindow();
        return !shot.isNull() && shot.pixelColor(100, 80) == QColor(255, 0, 0);
    })) << "middle pixel "
        << qPrintable(shot.pixelColor(100, 80).name());
    if (qEnvironmentVariableIsSet("VELDRA_SAVE_RENDERS")) {
        shot.save(qEnvironmentVariable("VELDRA_SAVE_RENDERS") + "/location_lake.png");
    }
    EXPECT_NE(shot.pixelColor(2, 2), QColor(255, 0, 0)) << "the corner lies outside the lake";
    // Its extent against Web Mercator at 4096 pixels round the world, outline included.
    const auto run = [&](bool across) {
        int count = 0;
        for (int i = 0; i < (across ? shot.width() : shot.height()); ++i) {
            const QColor c = across ? shot.pixelColor(i, 80) : shot.pixelColor(100, i);
            count += c.red() > 128 || c.blue() > 128 ? 1 : 0;
        }
        return count;
    };
    const double world = 4096.0;
    const double pi = 3.14159265358979323846;
    EXPECT_NEAR(run(true), world * 10.0 / 360.0, 2.0);
    // Mercator stretches latitude: 4096 / (2 * pi) * ln(tan(50 degrees)) is about 114.4 pixels,
    // against 113.8 for the ten degrees of longitude.
    EXPECT_NEAR(run(false), world / (2 * pi) * std::log(std::tan(pi / 4 + 10.0 * pi / 360.0)), 2.0);

    TextureNodeOpenGL* first = host->lastNode;
    host->viewport = QSize(120, 90);
    host->controller.changeViewportSize();
    ASSERT_TRUE(frameUntil([&] { return size == QSize(120, 90); }));
    EXPECT_EQ(host->lastNode, first) << "a resize keeps the node and its map";

    // An empty viewport drops the node; the next frame makes a fresh map from the settings.
    host->viewport = QSize(0, 0);
    ASSERT_TRUE(frameUntil([&] { return host->lastNode == nullptr; }));
    host->viewport = QSize(100, 100);
    // Cleared so that values left by the dropped map cannot satisfy the checks on the new one.
    lakeShown = false;
    url.clear();
    // addMapItem is not called again, so the lake has to return from what the host and controller
    // still hold.
    ASSERT_TRUE(frameUntil([&] { return lakeShown; }));
    EXPECT_EQ(url, styleUrl);
    EXPECT_EQ(size, QSize(100, 100));
    // Hidden while the lake and the captured locals are alive, since the host still refers to
    // them.
    window->hide();
}

// Many changes of one item between two frames: the frame shows its latest geometry and colour.
TEST_F(LocationSceneGraph, AFrameAfterManyChangesShowsTheLatestOnes) {
    FakeLocationItem lake;
    lake.objectName = QStringLiteral("lake");
    lake.geoShape = QGeoRectangle(QGeoCoordinate(10, 0), QGeoCoordinate(0, 10));
    host->items = {&lake};
    host->controller.addMapItem(lake);
    host->view.center = QGeoCoordinate(0, 0);
    host->view.zoom = 4;
    bool lakeShown = false;
    host->inspect = [&](TextureNodeOpenGL& node) { lakeShown = node.map()->layerExists("QtLocation-lake"); };
    window->show();
    QImage shot;
    // At map zoom 3 a degree is about 11 pixels: the lake starts north-east of the middle.
    ASSERT_TRUE(frameUntil([&] {
        shot = window->grabWindow();
        return lakeShown && !shot.isNull() && shot.pixelColor(130, 50) == QColor(255, 0, 0);
    }));

    // No frame runs in between: one thread draws, and only once events are processed.
    for (int step = 1; step <= 500; ++step) {
        // The remainders keep the channels in range: red runs from 56 to 255 and green from 0 to
        // 255.
        lake.fill = QColor(255 - step % 200, step % 256, 0);
        host->controller.itemSubPropertyChanged(lake);
        // Each step moves the lake 0.02 degrees south and west, so step 500 has shifted it by
        // exactly ten degrees.
        lake.geoShape = QGeoRectangle(QGeoCoordinate(10 - step * 0.02, -step * 0.02),
                                      QGeoCoordinate(-step * 0.02, 10 - step * 0.02));
        host->controller.itemGeometryChanged(lake);
    }
    lake.fill = QColor(0, 160, 0);
    host->controller.itemSubPropertyChanged(lake);
    // The 1001 notifications must collapse to at most one geometry change and one change per paint
    // property; for a rectangle with three paint properties that is four.
    EXPECT_LE(host->controller.pendingChanges().size(), 1 + paintPropertiesForItem(lake).size());
    // Now south-west of the middle, from (-10, -10) to (0, 0).
    ASSERT_TRUE(frameUntil([&] {
        // Pixel (70, 110) is 30 pixels west and south of the centre, about 2.6 degrees, well
        // inside the moved lake.
        shot = window->grabWindow();
        return !shot.isNull() && shot.pixelColor(70, 110) == QColor(0, 160, 0);
    })) << "south-west pixel "
        << qPrintable(shot.pixelColor(70, 110).name());
    if (qEnvironmentVariableIsSet("VELDRA_SAVE_RENDERS")) {
        shot.save(qEnvironmentVariable("VELDRA_SAVE_RENDERS") + "/location_lake_moved.png");
    }
    // Neither the final nor the first colour may remain here, which rules out both a stretched
    // lake and a stale copy.
    EXPECT_NE(shot.pixelColor(130, 50), QColor(0, 160, 0)) << "the lake left the north-east";
    EXPECT_NE(shot.pixelColor(130, 50), QColor(255, 0, 0));
    window->hide();
}
