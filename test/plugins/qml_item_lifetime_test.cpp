#include "support/instrumented_time.hpp"
#include "support/log_capture.hpp"
#include "support/quick_opengl_es.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

QString importDir() {
    return qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR));
}

QString tinyStyleUrl() {
    return QUrl::fromLocalFile(QStringLiteral(VELDRA_FIXTURES "/plugins/tiny_style.json")).toString();
}

// The fixture style's colours: a yellow square about the centre on a blue background.
const QColor squareColour(0xff, 0xcc, 0x00);

bool near(QRgb pixel, const QColor& colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

class QmlItemLifetimeTest : public ::testing::Test {
protected:
    QmlItemLifetimeTest() { engine.addImportPath(importDir()); }

    void SetUp() override {
        if (!vdr::test::hasOpenGLSceneGraph()) {
            GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
        }
        vdr::test::useOpenGLESForQtQuick();
    }

    static std::unique_ptr<QQuickWindow> makeWindow(int x) {
        auto window = std::make_unique<QQuickWindow>();
        window->setGeometry(x, 0, 160, 120);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // The centre pixel of the window, waited for until it shows the square.
    static bool showsSquare(QQuickWindow& window, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                const QImage image = window.grabWindow();
                return !image.isNull() && near(image.pixel(image.width() / 2, image.height() / 2), squareColour);
            },
            timeoutMs);
    }

    QQmlEngine engine;
};

long rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

QByteArray itemSource(const QByteArray& extra = QByteArray()) {
    return "import Veldra\nVeldra { width: 160; height: 120; style: \"" + tinyStyleUrl().toUtf8() + "\"" + extra +
           " }\n";
}

}  // namespace

// The map's renderer lives in the context of the window that drew it first; the second
// window drew with it in its own context, and lost it when the first window let go.
TEST_F(QmlItemLifetimeTest, AnItemMovedToAnotherWindowIsDrawnThere) {
    auto first = makeWindow(0);
    auto second = makeWindow(200);
    const auto object = create(engine, itemSource());
    ASSERT_NE(object, nullptr);
    auto* item = qobject_cast<QQuickItem*>(object.get());
    item->setParentItem(first->contentItem());
    ASSERT_TRUE(showsSquare(*first, 8000)) << "the first window shows the map";

    item->setParentItem(second->contentItem());
    EXPECT_TRUE(showsSquare(*second)) << "the second window shows the map once the item moved";
    QTest::qWait(200);
    EXPECT_TRUE(showsSquare(*second, 500)) << "and keeps showing it";

    item->setParentItem(first->contentItem());
    EXPECT_TRUE(showsSquare(*first)) << "and back in the first window";
}

// The window goes first: its scene graph frees the renderer, and the next window makes its own.
TEST_F(QmlItemLifetimeTest, AnItemShownInANewWindowAfterItsWindowClosedIsDrawn) {
    auto window = makeWindow(0);
    const auto object = create(engine, itemSource());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    item->setParentItem(window->contentItem());
    ASSERT_TRUE(showsSquare(*window, 8000));
    window.reset();
    QTest::qWait(100);

    auto again = makeWindow(0);
    item->setParentItem(again->contentItem());
    EXPECT_TRUE(showsSquare(*again));
}

TEST_F(QmlItemLifetimeTest, FiftyItemsComeAndGoAndTheNextIsDrawn) {
    auto window = makeWindow(0);
    const auto repeater = create(engine,
                                 "import QtQuick\nimport Veldra\nItem { property int count: 0\n"
                                 "Repeater { model: parent.count; Veldra { width: 40; height: 30; "
                                 "x: index % 4 * 40; y: Math.floor(index / 4) % 4 * 30; style: \"" +
                                     tinyStyleUrl().toUtf8() + "\" } } }\n");
    ASSERT_NE(repeater, nullptr);
    qobject_cast<QQuickItem*>(repeater.get())->setParentItem(window->contentItem());
    // Gone before their map exists, while their style loads, and after they drew.
    for (const int wait : {50, 300, 400, 800}) {
        repeater->setProperty("count", 50);
        QTest::qWait(wait);
        repeater->setProperty("count", 0);
        QTest::qWait(20);
    }
    // Items whose map is made at once and destroyed at once or a few milliseconds later.
    for (int i = 0; i < 10; ++i) {
        auto object = create(engine, itemSource());
        qobject_cast<QQuickItem*>(object.get())->setParentItem(window->contentItem());
        QMetaObject::invokeMethod(object.get(), "initialize");
        QTest::qWait(i * 3);
    }
    const auto last = create(engine, itemSource());
    qobject_cast<QQuickItem*>(last.get())->setParentItem(window->contentItem());
    EXPECT_TRUE(showsSquare(*window, 8000));
    window->grabWindow().save("/tmp/eqml_loader.png");
    printf("window %dx%d dpr %g\n", window->width(), window->height(), window->devicePixelRatio());
}

// Each cycle makes an item, its map and its renderer, draws the map and destroys them all.
TEST_F(QmlItemLifetimeTest, MemoryStaysFlatOverCreateDestroyCycles) {
    if (vdr::test::underThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer's shadow memory and access history grow the resident size by themselves";
    }
    auto window = makeWindow(0);
    QQmlComponent component(&engine);
    component.setData(itemSource(), QUrl());
    long warm = 0;
    constexpr int warmCycles = 50;
    constexpr int cycles = 250;
    for (int i = 0; i < cycles; ++i) {
        std::unique_ptr<QObject> object(component.create());
        ASSERT_NE(object, nullptr);
        qobject_cast<QQuickItem*>(object.get())->setParentItem(window->contentItem());
        QMetaObject::invokeMethod(object.get(), "initialize");
        ASSERT_TRUE(showsSquare(*window, 3000)) << "cycle " << i;
        object.reset();
        QTest::qWait(5);
        if (i == warmCycles) {
            warm = rssKiB();
        }
    }
    const long growth = rssKiB() - warm;
    // About 4 KiB a cycle here, most of it early; one map kept alive a cycle costs far more.
    EXPECT_LT(growth, 16 * 1024) << "KiB over " << cycles - warmCycles << " cycles";
    RecordProperty("rss_growth_kib", int(growth));
}

// Maps in windows of their own, one window closed while the other draws, and both items then
// side by side in a third window while the second one is still open.
TEST_F(QmlItemLifetimeTest, MapsInSeveralWindowsEachDrawTheirOwnCamera) {
    auto first = makeWindow(0);
    auto second = makeWindow(200);
    const auto a = create(engine, itemSource());
    const auto b = create(engine, itemSource("; zoomLevel: 1"));
    qobject_cast<QQuickItem*>(a.get())->setParentItem(first->contentItem());
    qobject_cast<QQuickItem*>(b.get())->setParentItem(second->contentItem());
    ASSERT_TRUE(showsSquare(*first, 8000));
    ASSERT_TRUE(showsSquare(*second, 8000));
    for (int i = 0; i < 20; ++i) {
        a->setProperty("zoomLevel", i % 3);
        b->setProperty("zoomLevel", (i + 1) % 3);
        QTest::qWait(10);
    }
    first.reset();
    b->setProperty("zoomLevel", 0);
    EXPECT_TRUE(showsSquare(*second));

    auto third = makeWindow(0);
    a->setProperty("zoomLevel", 1);
    for (QObject* object : {a.get(), b.get()}) {
        qobject_cast<QQuickItem*>(object)->setParentItem(third->contentItem());
        object->setProperty("width", 80);
    }
    b->setProperty("x", 80);
    // 80 x 120 each. At zoom 1 the square (80 by 60 degrees) fills the left map; at zoom 0 it is
    // 114 x 90 pixels, so the right map shows the background 15 pixels deep above and below it.
    const QColor background(0x33, 0x66, 0x99);
    const auto expected = [&](const QImage& image) {
        const double sx = image.width() / 160.0;
        const double sy = image.height() / 120.0;
        const auto at = [&](double x, double y) { return image.pixel(int(x * sx), int(y * sy)); };
        return near(at(10, 5), squareColour) && near(at(70, 115), squareColour) && near(at(120, 5), background) &&
               near(at(120, 116), background) && near(at(120, 60), squareColour) && near(at(85, 20), squareColour);
    };
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = third->grabWindow();
            return expected(shot);
        },
        5000));
    if (qEnvironmentVariableIsSet("VELDRA_SAVE_RENDERS")) {
        shot.save(qEnvironmentVariable("VELDRA_SAVE_RENDERS") + "/qml_two_maps.png");
    }
    second.reset();
    QTest::qWait(100);
    EXPECT_TRUE(expected(third->grabWindow())) << "closing the window the item came from changes nothing";
}

// A Loader makes and destroys windows with a map, some before the map exists, some while its
// style loads, some after it drew; window and item go together.
TEST_F(QmlItemLifetimeTest, WindowsALoaderMakesAndDestroysDrawTheirMaps) {
    const auto root = create(engine,
                             "import QtQuick\nimport Veldra\n"
                             "Window { visible: true; width: 50; height: 50\n"
                             "property bool on: false; property alias made: loader.item\n"
                             "Loader { id: loader; active: parent.on; sourceComponent: Window {\n"
                             "  visible: true; width: 160; height: 120\n"
                             "  Veldra { anchors.fill: parent; style: \"" +
                                 tinyStyleUrl().toUtf8() + "\" } } } }\n");
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < 12; ++i) {
        root->setProperty("on", true);
        QTest::qWait(i % 3 == 0 ? 600 : 100 + 20 * i);
        root->setProperty("on", false);
        QTest::qWait(10);
    }
    root->setProperty("on", true);
    QQuickWindow* window = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (window = qvariant_cast<QQuickWindow*>(root->property("made"))) != nullptr; }, 2000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(showsSquare(*window, 8000));
}

// Every node connected the map to the item again: each move to another window added a pair.
TEST_F(QmlItemLifetimeTest, AnItemMovedBetweenWindowsIsConnectedToItsMapOnce) {
    auto first = makeWindow(0);
    auto second = makeWindow(200);
    const auto object = create(engine, itemSource());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    for (int i = 0; i < 3; ++i) {
        item->setParentItem(first->contentItem());
        ASSERT_TRUE(showsSquare(*first, 8000));
        item->setParentItem(second->contentItem());
        ASSERT_TRUE(showsSquare(*second, 8000));
    }
    vdr::test::LogCapture log;
    item->dumpObjectInfo();
    std::size_t fromMap = 0;
    for (const std::string& line : log.all()) {
        std::size_t at = 0;
        while ((at = line.find("<-- QVeldra::Map", at)) != std::string::npos) {
            ++fromMap;
            ++at;
        }
    }
    EXPECT_EQ(fromMap, 2u) << "needsRendering and mapChanged\n" << log.text();
}
