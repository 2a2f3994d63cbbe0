#include "dot_map.hpp"
#include "style_archives.hpp"
#include "support/http_test_server.hpp"
#include "support/quick_opengl_es.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickGraphicsDevice>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

using vdr::test::Dot;
using vdr::test::dotAt;
using vdr::test::mapSource;
using vdr::test::Place;
using vdr::test::placeAt;
using vdr::test::waitUntilShown;

const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor green(0, 160, 0);

QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Hosts of the item as QML applications write them, each in a window of its own.
class QmlHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vdr::test::hasOpenGLSceneGraph()) {
            GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
        }
        vdr::test::useOpenGLESForQtQuick();
        ASSERT_TRUE(dir.isValid());
        engine.addImportPath(qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR)));
    }

    // A style whose dots lie under the given pixels of a map of `size` with this camera.
    QString dotStyle(Place centre, double zoom, QSizeF size, const std::vector<std::pair<QPointF, QColor>>& pixels) {
        std::vector<Dot> dots;
        for (const auto& [pixel, colour] : pixels) {
            dots.push_back({placeAt(centre, zoom, size, pixel), colour});
        }
        const QString path = dir.filePath(QStringLiteral("style%1.json").arg(styles++));
        EXPECT_TRUE(vdr::test::writeDotStyle(path, dots));
        return QUrl::fromLocalFile(path).toString();
    }

    // Shows `source` (an Item) in a new window of `size`.
    QQuickItem* show(const QByteArray& source, QSize size) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Veldra\n" + source, QUrl());
        objects.emplace_back(component.create());
        EXPECT_NE(objects.back(), nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(objects.back().get());
        if (item == nullptr) {
            return nullptr;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        item->setParentItem(window->contentItem());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return item;
    }

    template <typename T = QQuickItem>
    T* find(const char* name) const {
        return objects.back()->findChild<T*>(QString::fromLatin1(name));
    }

    // Waits until every dot is shown within a pixel and a half of where it should be; on failure
    // the last picture is saved for a person to look at.
    ::testing::AssertionResult dotsAt(const std::vector<std::pair<QColor, QPointF>>& expected, const char* name,
                                      int timeoutMs = 10000) {
        QImage last;
        QString found;
        const bool shown = waitUntilShown(
            [&] {
                last = window->grabWindow();
                found.clear();
                bool all = true;
                for (const auto& [colour, at] : expected) {
                    const std::optional<QPointF> dot = dotAt(last, colour);
                    found += QStringLiteral(" %1:").arg(colour.name());
                    found += dot ? QStringLiteral("(%1, %2)").arg(dot->x()).arg(dot->y()) : QStringLiteral("none");
                    found += QStringLiteral(" for (%1, %2)").arg(at.x()).arg(at.y());
                    all = all && dot && std::abs(dot->x() - at.x()) <= 1.5 && std::abs(dot->y() - at.y()) <= 1.5;
                }
                return all;
            },
            timeoutMs);
        if (shown) {
            return ::testing::AssertionSuccess();
        }
        const QString path = QStringLiteral("/tmp/veldra_qml_host_%1.png").arg(QString::fromLatin1(name));
        last.save(path);
        return ::testing::AssertionFailure() << found.toStdString() << "; see " << path.toStdString();
    }

    QTemporaryDir dir;
    int styles = 0;
    QQmlEngine engine;
    std::vector<std::unique_ptr<QObject>> objects;
    std::unique_ptr<QQuickWindow> window;
};

}  // namespace

// One finger drags the map, through a DragHandler or through the mouse events Qt makes of an
// unhandled touch for a MouseArea: the place under the finger stays under it.
TEST_F(QmlHostTest, OneFingerDragKeepsThePlaceUnderTheFinger) {
    const QSize size(320, 240);
    const Place centre{20, 30};
    const double zoom = 3;
    const QPointF a(100, 120), b(220, 120);
    const char* hosts[] = {
        R"(DragHandler {
            target: null
            property point last
            onActiveChanged: last = Qt.point(0, 0)
            onTranslationChanged: {
                map.pan(Qt.point(translation.x - last.x, translation.y - last.y))
                last = Qt.point(translation.x, translation.y)
            }
        })",
        vdr::test::mouseGestures,
    };
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
        ASSERT_NE(show(mapSource(size, style, centre, zoom, host), size), nullptr);
        ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "touch_start"));

        // On the red dot, moved in steps past the drag threshold and on.
        const QPoint press = a.toPoint();
        const QPoint offset(60, -40);
        QTest::touchEvent(window.get(), touchScreen()).press(0, press);
        for (int step = 1; step <= 10; ++step) {
            QTest::touchEvent(window.get(), touchScreen()).move(0, press + offset * step / 10);
            QTest::qWait(10);
        }
        QTest::touchEvent(window.get(), touchScreen()).release(0, press + offset);
        EXPECT_TRUE(dotsAt({{red, a + QPointF(offset)}, {blue, b + QPointF(offset)}}, "touch_drag"));
    }
}

// Two fingers pinch the map through a PinchHandler that zooms by its scale about its centroid and
// pans by the centroid's moves: what lay under the centroid when the handler took over lies under it
// at the end, and all else spread by the handler's scale.
TEST_F(QmlHostTest, APinchKeepsThePlaceUnderTheFingersMiddle) {
    const QSize size(320, 240);
    const Place centre{20, 30};
    const double zoom = 3;
    const QPointF a(110, 100), b(210, 100);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    QQuickItem* map = show(mapSource(size, style, centre, zoom, R"(PinchHandler {
        objectName: "pinch"
        target: null
        property real lastScale: 1
        property point lastCentroid
        onActiveChanged: {
            lastScale = activeScale
            lastCentroid = centroid.position
        }
        onCentroidChanged: {
            if (!active) return
            map.pan(Qt.point(centroid.position.x - lastCentroid.x, centroid.position.y - lastCentroid.y))
            lastCentroid = centroid.position
        }
        onActiveScaleChanged: {
            if (!active) return
            map.scale(activeScale / lastScale, centroid.position)
            lastScale = activeScale
        }
    })"),
                           size);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "pinch_start"));
    QObject* pinch = find<QObject>("pinch");
    ASSERT_NE(pinch, nullptr);

    // Spread until the handler takes the fingers.
    QTest::touchEvent(window.get(), touchScreen()).press(0, a.toPoint()).press(1, b.toPoint());
    QPoint fa = a.toPoint(), fb = b.toPoint();
    for (int step = 1; step <= 20 && !pinch->property("active").toBool(); ++step) {
        fa = a.toPoint() - QPoint(step, 0);
        fb = b.toPoint() + QPoint(step, 0);
        QTest::touchEvent(window.get(), touchScreen()).move(0, fa).move(1, fb);
        QTest::qWait(20);
    }
    ASSERT_TRUE(pinch->property("active").toBool());
    const QPointF takenAt = pinch->property("lastCentroid").toPointF();
    const double takenScale = pinch->property("lastScale").toDouble();
    QImage taken;
    std::optional<QPointF> ta, tb;
    ASSERT_TRUE(waitUntilShown(
        [&] {
            taken = window->grabWindow();
            ta = dotAt(taken, red);
            tb = dotAt(taken, blue);
            return ta && tb;
        },
        2000));

    // Further apart about their middle, and down together.
    const QPointF middle = (a + b) / 2;
    const QPointF startA = fa, startB = fb;
    for (int step = 1; step <= 10; ++step) {
        const QPointF shift(0, 3.0 * step);
        fa = (middle + (startA - middle) * (1 + 0.05 * step) + shift).toPoint();
        fb = (middle + (startB - middle) * (1 + 0.05 * step) + shift).toPoint();
        QTest::touchEvent(window.get(), touchScreen()).move(0, fa).move(1, fb);
        QTest::qWait(20);
    }
    QTest::qWait(50);
    const QPointF endAt = pinch->property("lastCentroid").toPointF();
    const double spread = pinch->property("lastScale").toDouble() / takenScale;
    QTest::touchEvent(window.get(), touchScreen()).release(0, fa).release(1, fb);
    EXPECT_NEAR(endAt.x(), (fa.x() + fb.x()) / 2.0, 0.5) << "the handler saw the last move";
    EXPECT_NEAR(endAt.y(), (fa.y() + fb.y()) / 2.0, 0.5);
    EXPECT_GT(spread, 1.3);
    EXPECT_NEAR(map->property("zoomLevel").toDouble(), zoom + std::log2(spread), 1e-6);
    EXPECT_TRUE(dotsAt({{red, endAt + (*ta - takenAt) * spread}, {blue, endAt + (*tb - takenAt) * spread}}, "pinch"));
}

// The item turned, scaled and clipped by its parents, drawn through a layer, or shown by a
// ShaderEffectSource elsewhere: each place is drawn where the scene puts that pixel of the item.
TEST_F(QmlHostTest, ParentsLayersAndEffectSourcesPutEachPlaceWhereTheSceneMapsItsPixel) {
    const QSize size(200, 160);
    const Place centre{-10, 40};
    const double zoom = 4;
    const QPointF a(60, 50), b(150, 110), c(100, 80);
    struct Case {
        const char* name;
        const char* before;  // wraps the map ("shown" names what shows its pixels)
        const char* after;
    };
    const Case cases[] = {
        {"turned", "Item { x: 60; y: 40; width: 200; height: 160; rotation: 30\n", "}"},
        {"scaled", "Item { x: 60; y: 40; width: 200; height: 160; scale: 1.5\n", "}"},
        {"clipped", "Item { x: 30; y: 20; width: 170; height: 120; clip: true\n", "}"},
        {"layered", "Item { x: 40; y: 30; width: 200; height: 160; layer.enabled: true\n", "}"},
        {"layered_and_turned", "Item { x: 60; y: 40; width: 200; height: 160; rotation: -20; layer.enabled: true\n",
         "}"},
        {"effect_source", "Item { width: 200; height: 160\n",
         "}\nShaderEffectSource { objectName: \"shown\"; sourceItem: map; hideSource: true; x: 100; y: 60; "
         "width: 200; height: 160 }"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}, {c, green}});
        QByteArray source = "Item { width: 320; height: 240\n";
        source += test.before;
        source += mapSource(size, style, centre, zoom, "objectName: \"map\"");
        source += test.after;
        source += "\n}\n";
        QQuickItem* root = show(source, QSize(320, 240));
        ASSERT_NE(root, nullptr);
        auto* shown = find("shown");
        if (shown == nullptr) {
            shown = find("map");
        }
        ASSERT_NE(shown, nullptr);
        std::vector<std::pair<QColor, QPointF>> expected;
        for (const auto& [pixel, colour] : {std::pair{a, red}, std::pair{b, blue}, std::pair{c, green}}) {
            const QPointF at = shown->mapToScene(pixel);
            // Clipped away, a dot is not judged.
            if (QRectF(30, 20, 170, 120).contains(at) || std::string(test.name) != "clipped") {
                expected.push_back({colour, at});
            }
        }
        EXPECT_TRUE(dotsAt(expected, test.name));
    }
}

// The window resized many times a second, down below the map's smallest side and up again: the
// map keeps its centre in the middle of the item at the size it ends with.
TEST_F(QmlHostTest, AWindowResizedInAStormEndsWithTheMapOfItsLastSize) {
    const QSize size(240, 180);
    const Place centre{35, -20};
    const double zoom = 5;
    const QPointF a(60, 40), b(200, 150);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    ASSERT_NE(
        show("Item { anchors.fill: parent\n" + mapSource(size, style, centre, zoom, "anchors.fill: parent") + "}\n",
             size),
        nullptr);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "storm_start"));
    const QSize sizes[] = {{300, 200}, {20, 30}, {400, 300}, {241, 181}, {64, 64}, {500, 90}, {90, 500}, {333, 222}};
    for (int round = 0; round < 40; ++round) {
        window->resize(sizes[round % std::size(sizes)]);
        QTest::qWait(round % 5);
    }
    const QSize last(320, 260);
    window->resize(last);
    const QPointF moved = QPointF(last.width() - size.width(), last.height() - size.height()) / 2;
    EXPECT_TRUE(dotsAt({{red, a + moved}, {blue, b + moved}}, "storm"));
}

// A second map bound to the first one's camera follows it while a drag and wheel turns move the first.
TEST_F(QmlHostTest, AMapBoundToAnothersCameraFollowsItsGestures) {
    const QSize size(160, 160);
    const Place centre{10, 10};
    const double zoom = 4;
    const QPointF a(40, 50), b(100, 100);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    QByteArray source =
        "Row {\n" + mapSource(size, style, centre, zoom,
                              (QByteArray("objectName: \"first\"\n") + vdr::test::mouseGestures).constData());
    source += QStringLiteral(R"(Veldra {
        objectName: "second"
        width: %1; height: %2
        style: "%3"
        coordinate: parent.children[0].coordinate
        zoomLevel: parent.children[0].zoomLevel
    }
}
)")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(style)
                  .toUtf8();
    ASSERT_NE(show(source, QSize(320, 160)), nullptr);
    // Both maps show both dots: judge the left half and the right half apart.
    const auto both = [&](QPointF ra, QPointF rb, const char* name) {
        QImage last;
        const bool shown = waitUntilShown(
            [&] {
                last = window->grabWindow();
                const qreal ratio = last.devicePixelRatio();
                QImage left = last.copy(0, 0, int(size.width() * ratio), int(size.height() * ratio));
                QImage second =
                    last.copy(int(size.width() * ratio), 0, int(size.width() * ratio), int(size.height() * ratio));
                left.setDevicePixelRatio(ratio);
                second.setDevicePixelRatio(ratio);
                for (const QImage& half : {left, second}) {
                    const auto da = dotAt(half, red), db = dotAt(half, blue);
                    if (!da || !db || QLineF(*da, ra).length() > 1.5 || QLineF(*db, rb).length() > 1.5) {
                        return false;
                    }
                }
                return true;
            },
            10000);
        if (!shown) {
            last.save(QStringLiteral("/tmp/veldra_qml_host_%1.png").arg(QString::fromLatin1(name)));
        }
        return shown;
    };
    ASSERT_TRUE(both(a, b, "bound_start"));

    const QPoint press = a.toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, press);
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(window.get(), press + QPoint(5 * step, 2 * step));
        QTest::qWait(step % 3);
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, press + QPoint(40, 16));
    const QPointF pa = a + QPointF(40, 16), pb = b + QPointF(40, 16);
    EXPECT_TRUE(both(pa, pb, "bound_drag"));

    // One notch about the blue dot: half a zoom level.
    QWheelEvent wheel(pb, window->mapToGlobal(pb), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window.get(), &wheel);
    EXPECT_TRUE(both(pb + std::sqrt(2.0) * (pa - pb), pb, "bound_wheel"));
}

// The map behind a small item is larger than the item; what lies beyond the item is not drawn.
TEST_F(QmlHostTest, ASmallItemDrawsWithinItsBounds) {
    const QSize size(30, 20);
    const Place centre{0, 0};
    const double zoom = 2;
    // The top left corner of the item shows the top left of the map it holds.
    const QPointF a(10, 8);
    const QString style = dotStyle(centre, zoom, QSize(64, 64), {{a, red}, {QPointF(50, 50), blue}});
    ASSERT_NE(show("Rectangle { width: 160; height: 120; color: \"#00a000\"\n" +
                       mapSource(size, style, centre, zoom, "x: 40; y: 30") + "}\n",
                   QSize(160, 120)),
              nullptr);
    EXPECT_TRUE(dotsAt({{red, a + QPointF(40, 30)}}, "small"));
    const QImage shown = window->grabWindow();
    const qreal ratio = shown.devicePixelRatio();
    int beyond = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QPointF at = QPointF(x + 0.5, y + 0.5) / ratio;
            if (!QRectF(40, 30, size.width(), size.height()).adjusted(-1, -1, 1, 1).contains(at) &&
                QColor(shown.pixel(x, y)) != green) {
                ++beyond;
            }
        }
    }
    EXPECT_EQ(beyond, 0) << "pixels beyond the item not the parent's colour";
    EXPECT_FALSE(dotAt(shown, blue)) << "a place beyond the item's bottom right is drawn";
}

// Gestures and camera bindings run while the style is still on its way: once it arrives, the map
// shows the camera they left.
TEST_F(QmlHostTest, GesturesBeforeTheStyleArrivesMoveTheMapItShowsLater) {
    const QSize size(240, 180);
    const Place centre{-30, 120};
    const double zoom = 3;
    const QPointF a(60, 60), b(180, 120);
    const QString file = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    QFile style(QUrl(file).toLocalFile());
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    const std::string body = style.readAll().toStdString();
    vdr::test::HttpTestServer server;
    server.setHandler([](const vdr::test::HttpTestServer::Request&) {
        vdr::test::HttpTestServer::Reply reply;
        reply.hold = true;
        return reply;
    });
    QQuickItem* map = show(mapSource(size, QString::fromStdString(server.url("/style.json")), {0, 0}, 1, ""), size);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(waitUntilShown([&] { return server.held() == 1; }, 5000)) << "the style was asked for";
    map->setProperty("coordinate", QVariantList{centre.latitude, centre.longitude});
    map->setProperty("zoomLevel", zoom - 1);
    QMetaObject::invokeMethod(map, "scale", Q_ARG(double, 2.0), Q_ARG(QPointF, QPointF(120, 90)));
    QMetaObject::invokeMethod(map, "pan", Q_ARG(QPointF, QPointF(30, -20)));
    QTest::qWait(100);
    vdr::test::HttpTestServer::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    ASSERT_TRUE(server.releaseOne(reply));
    EXPECT_TRUE(dotsAt({{red, a + QPointF(30, -20)}, {blue, b + QPointF(30, -20)}}, "before_style"));
}

// Camera changes made while the item is hidden are drawn when it is shown again, also after it
// was hidden before its map existed.
TEST_F(QmlHostTest, AHiddenItemShowsTheCameraItWasGivenMeanwhile) {
    const QSize size(200, 150);
    const Place centre{45, 5};
    const double zoom = 4;
    const QPointF a(50, 40), b(150, 110);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    QQuickItem* map = show(mapSource(size, style, {0, 0}, 2, "visible: false"), size);
    ASSERT_NE(map, nullptr);
    QTest::qWait(400);  // the map exists now, never drawn
    map->setProperty("coordinate", QVariantList{centre.latitude, centre.longitude});
    map->setProperty("zoomLevel", zoom);
    map->setVisible(true);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "hidden_first"));

    map->setVisible(false);
    QTest::qWait(50);
    QMetaObject::invokeMethod(map, "pan", Q_ARG(QPointF, QPointF(-20, 15)));
    QTest::qWait(50);
    map->setVisible(true);
    EXPECT_TRUE(dotsAt({{red, a + QPointF(-20, 15)}, {blue, b + QPointF(-20, 15)}}, "hidden_again"));
}

// Windows over the tiled example map closed, items destroyed and moved to another window while
// tiles load and while frames of a running animation render: nothing hangs or ends the process,
// and a map shown afterwards is drawn.
TEST_F(QmlHostTest, WindowsAndItemsGoWhileTilesLoadAndFramesRender) {
    const QDir data(QStringLiteral(VELDRA_EXAMPLE_DATA));
    QFile original(data.filePath(QStringLiteral("style.json")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QFile resolved(dir.filePath(QStringLiteral("tiled.json")));
    ASSERT_TRUE(resolved.open(QIODevice::WriteOnly));
    resolved.write(resolveArchives(QString::fromUtf8(original.readAll()), data).toUtf8());
    resolved.close();
    const QByteArray map = QStringLiteral(R"(Veldra {
        anchors.fill: parent
        style: "%1"
        coordinate: [30, 10]
        zoomLevel: 2
        RotationAnimation on rotation { from: 0; to: 360; duration: 2000; loops: Animation.Infinite }
    }
)")
                               .arg(QUrl::fromLocalFile(resolved.fileName()).toString())
                               .toUtf8();
    const QSize size(200, 150);
    for (int round = 0; round < 12; ++round) {
        QQuickItem* item = show("Item { anchors.fill: parent\n" + map + "}\n", size);
        ASSERT_NE(item, nullptr);
        QTest::qWait(260 + 40 * (round % 6));
        switch (round % 3) {
            case 0:  // the window goes, the item with it
                window.reset();
                objects.clear();
                break;
            case 1:  // the item goes, the window stays a while
                objects.clear();
                QTest::qWait(30);
                window.reset();
                break;
            case 2: {  // the item moves to a new window and the old one closes
                auto next = std::make_unique<QQuickWindow>();
                next->resize(size);
                next->show();
                item->setParentItem(next->contentItem());
                QTest::qWait(20 * round);
                window = std::move(next);
                QTest::qWait(50);
                window.reset();
                objects.clear();
                break;
            }
        }
    }
    const QString style = dotStyle({0, 0}, 2, size, {{QPointF(100, 75), red}});
    ASSERT_NE(show(mapSource(size, style, {0, 0}, 2, ""), size), nullptr);
    EXPECT_TRUE(dotsAt({{red, QPointF(100, 75)}}, "after_churn"));
}

// A window hidden and shown again, keeping its scene graph or letting it and its GL context go.
TEST_F(QmlHostTest, AWindowHiddenAndShownAgainDrawsItsMap) {
    const QSize size(200, 150);
    const Place centre{-20, -60};
    const double zoom = 3;
    const QPointF a(40, 30), b(160, 120);
    for (const bool persistent : {true, false}) {
        SCOPED_TRACE(persistent ? "persistent" : "released");
        const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
        QQuickItem* map = show(mapSource(size, style, centre, zoom, ""), size);
        ASSERT_NE(map, nullptr);
        window->setPersistentSceneGraph(persistent);
        window->setPersistentGraphics(persistent);
        ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "window_shown"));
        for (int round = 0; round < 3; ++round) {
            window->hide();
            QTest::qWait(50);
            QMetaObject::invokeMethod(map, "pan", Q_ARG(QPointF, QPointF(5, 5)));
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            const QPointF moved(5.0 * (round + 1), 5.0 * (round + 1));
            EXPECT_TRUE(dotsAt({{red, a + moved}, {blue, b + moved}}, "window_shown_again"));
        }
    }
}

// The scene graph's render thread runs the renderer's queued work only around its frames and
// otherwise sleeps: a tile that comes while it sleeps is still shown.
TEST_F(QmlHostTest, ATileThatComesWhileTheRenderThreadSleepsIsShown) {
    const QSize size(200, 150);
    QFile tile(QStringLiteral(VELDRA_FIXTURES "/tile/gdal/0_0_0.mvt"));
    ASSERT_TRUE(tile.open(QIODevice::ReadOnly));
    const QByteArray mvt = tile.readAll();
    vdr::test::HttpTestServer server;
    server.setHandler([](const vdr::test::HttpTestServer::Request& request) {
        vdr::test::HttpTestServer::Reply reply;
        reply.hold = request.target == "/0/0/0.mvt";
        if (!reply.hold) {
            reply.status = 404;
        }
        return reply;
    });
    const QString path = dir.filePath(QStringLiteral("circles.json"));
    QFile style(path);
    ASSERT_TRUE(style.open(QIODevice::WriteOnly));
    style.write(QByteArray::fromStdString(
        R"({"version": 8, "transition": {"duration": 0},
          "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
        server.url("/{z}/{x}/{y}.mvt") +
        R"("]}}, "layers": [{"id": "bg", "type": "background", "paint": {"background-color": "white"}},
          {"id": "p", "type": "circle", "source": "v", "source-layer": "places",
           "paint": {"circle-radius": 400, "circle-color": "red"}}]})"));
    style.close();
    QQuickItem* map = show(mapSource(size, QUrl::fromLocalFile(path).toString(), {0, 0}, 0, ""), size);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(waitUntilShown([&] { return server.held() == 1; }, 10000)) << "the tile was asked for";
    // Released once the scene went quiet, the answer reaches the render thread while it sleeps.
    std::atomic<int> frames{0};
    const QMetaObject::Connection counting = QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(), [&] { ++frames; }, Qt::DirectConnection);
    int seen = -1;
    QElapsedTimer quiet;
    const bool slept = waitUntilShown(
        [&] {
            if (frames != seen) {
                seen = frames;
                quiet.start();
            }
            return quiet.elapsed() >= 200;
        },
        10000);
    QObject::disconnect(counting);
    ASSERT_TRUE(slept) << "the scene never went quiet";
    vdr::test::HttpTestServer::Reply reply;
    reply.body = mvt.toStdString();
    ASSERT_TRUE(server.releaseOne(reply));
    const bool shown = waitUntilShown([&] { return window->grabWindow().pixelColor(100, 75) == red; }, 10000);
    if (!shown) {
        window->grabWindow().save(QStringLiteral("/tmp/veldra_qml_host_sleeping_render_thread.png"));
    }
    EXPECT_TRUE(shown) << "see /tmp/veldra_qml_host_sleeping_render_thread.png";
}

// A host that draws Qt Quick itself through a render control into its own framebuffer, as widget
// and game-engine hosts do, redrawing whenever the scene asks.
TEST_F(QmlHostTest, AHostDrawingThroughARenderControlShowsTheMap) {
    const QSize size(200, 150);
    const Place centre{50, -100};
    const double zoom = 3;
    const QPointF a(50, 40), b(150, 110);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});

    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.isOpenGLES());
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFramebufferObject target(size, QOpenGLFramebufferObject::CombinedDepthStencil);

    QQuickRenderControl control;
    QQuickWindow scene(&control);
    scene.setGraphicsDevice(QQuickGraphicsDevice::fromOpenGLContext(&context));
    ASSERT_TRUE(control.initialize());
    scene.setRenderTarget(QQuickRenderTarget::fromOpenGLTexture(target.texture(), size));
    scene.resize(size);
    scene.contentItem()->setSize(size);

    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Veldra\n" + mapSource(size, style, centre, zoom, ""), QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    qobject_cast<QQuickItem*>(object.get())->setParentItem(scene.contentItem());

    bool dirty = true;
    QObject::connect(&control, &QQuickRenderControl::renderRequested, [&] { dirty = true; });
    QObject::connect(&control, &QQuickRenderControl::sceneChanged, [&] { dirty = true; });
    const auto frame = [&] {
        context.makeCurrent(&surface);
        control.polishItems();
        control.beginFrame();
        control.sync();
        control.render();
        control.endFrame();
        dirty = false;
        return target.toImage();
    };
    QImage shown;
    std::optional<QPointF> ra, rb;
    const bool drawn = waitUntilShown(
        [&] {
            if (dirty) {
                shown = frame();
                ra = dotAt(shown, red);
                rb = dotAt(shown, blue);
            }
            return ra && rb && QLineF(*ra, a).length() <= 1.5 && QLineF(*rb, b).length() <= 1.5;
        },
        10000);
    if (!drawn) {
        shown.save(QStringLiteral("/tmp/veldra_qml_host_render_control.png"));
    }
    EXPECT_TRUE(drawn) << "see /tmp/veldra_qml_host_render_control.png";
    object.reset();
    context.makeCurrent(&surface);
}

// Qt's own hook for a screen's scale factor: with it and the signal of a screen change, the window
// comes to another pixel ratio as when it moves to a screen of that ratio.
class QHighDpiScaling {
public:
    static void setScreenFactor(QScreen* screen, double factor);
};

// The window comes to a screen of another pixel ratio: the map is drawn at the new ratio, as
// sharp as in a window that had it from the start, not an enlarged copy of the old pixels.
TEST_F(QmlHostTest, AWindowThatChangesItsPixelRatioDrawsTheMapAtTheNewOne) {
    const QSize size(200, 150);
    const Place centre{10, 20};
    const double zoom = 4;
    const QPointF a(50, 40), b(150, 110);
    const QString style = dotStyle(centre, zoom, size, {{a, red}, {b, blue}});
    QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen->devicePixelRatio();
    ASSERT_NE(show(mapSource(size, style, centre, zoom, ""), size), nullptr);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "ratio_before"));
    QTest::qWait(300);
    const QImage before = window->grabWindow();
    // Pixels of the dots' edges: neither ground nor dot.
    const auto edge = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                const bool ground = p.red() > 235 && p.green() > 235 && p.blue() > 235;
                const bool dot = (p.red() > 235 || p.blue() > 235) && p.green() < 20;
                count += !ground && !dot;
            }
        }
        return count;
    };

    QHighDpiScaling::setScreenFactor(screen, 2.0);
    struct Restore {
        QScreen* screen;
        ~Restore() { QHighDpiScaling::setScreenFactor(screen, 1.0); }
    } restore{screen};
    window->resize(size);
    // What Qt tells a window that moved to another screen.
    Q_EMIT window->screenChanged(screen);
    ASSERT_NE(window->devicePixelRatio(), ratio);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "ratio_changed"));
    QTest::qWait(300);
    const QImage changed = window->grabWindow();

    auto first = std::move(window);
    ASSERT_NE(show(mapSource(size, style, centre, zoom, ""), size), nullptr);
    ASSERT_TRUE(dotsAt({{red, a}, {blue, b}}, "ratio_fresh"));
    QTest::qWait(300);
    const QImage fresh = window->grabWindow();
    ASSERT_EQ(changed.size(), fresh.size());
    // The dots' edges: nearer to those of a picture drawn at the new ratio than to those of the old
    // picture enlarged. (The map keeps the ratio it was made with for its own drawing, so its edges
    // stay a little softer than in a new window.)
    const QImage enlarged = before.scaled(fresh.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(edge(changed), (edge(fresh) + edge(enlarged)) / 2)
        << "fresh " << edge(fresh) << ", enlarged " << edge(enlarged);
}
