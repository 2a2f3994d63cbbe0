/*
 * Drives a map item in a real Qt Quick window with wheel and mouse events and checks the outcome
 * by finding coloured dots in grabbed frames. A style file is written first, with one dot at the
 * place under the pointer and one at the map's centre, so screen positions can be predicted by
 * plain arithmetic. The wheel part comes before the drag part, and the drag starts from the camera
 * the zoom left behind. The waits poll until the picture matches or time runs out, and the checks
 * after them report how far off it was.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "dot_map.hpp"
#include "support/quick_opengl_es.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>

namespace {

QString importDir() {
    // The environment variable wins over the directory compiled in, so the same binary can test a
    // module in another place.
    return qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR));
}

// The place under a pixel as (latitude, longitude).
std::pair<double, double> placeAt(double latitude, double longitude, double zoom, QSizeF size, QPointF pixel) {
    const vdr::test::Place place = vdr::test::placeAt({latitude, longitude}, zoom, size, pixel);
    return {place.latitude, place.longitude};
}

using vdr::test::dotAt;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return vdr::test::waitUntilShown(done, timeoutMs);
}

}  // namespace

// A host's wheel handler zooms about the pointer and its drag handler pans: through real wheel
// events the place under the pointer stays there while the rest of the map grows away from it,
// and through a fast drag of few large steps the map follows the pointer.
TEST(QmlGesture, AWheelZoomKeepsThePlaceUnderThePointerAndADragMovesItWithThePointer) {
    if (!vdr::test::hasOpenGLSceneGraph()) {
        GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
    }
    // Must come before the window below is made, because Qt Quick settles on its graphics API with
    // the first window.
    vdr::test::useOpenGLESForQtQuick();

    const QSize size(320, 240);
    const double latitude = 20, longitude = 30, zoom = 3;
    const QPointF pointer(250, 70);
    const QPointF middle(size.width() / 2.0, size.height() / 2.0);
    const auto underPointer = placeAt(latitude, longitude, zoom, size, pointer);
    const auto underMiddle = placeAt(latitude, longitude, zoom, size, middle);
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile style(dir.filePath(QStringLiteral("style.json")));
    ASSERT_TRUE(style.open(QIODevice::WriteOnly));
    // GeoJSON puts longitude first, so the second of each pair is filled in before the first.
    // Seventeen significant digits carry a double through text unchanged; fewer could shift the
    // dots.
    style.write(QStringLiteral(R"({"version": 8,
      "sources": {"dots": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"c": "#ff0000"}, "geometry": {"type": "Point", "coordinates": [%1, %2]}},
        {"type": "Feature", "properties": {"c": "#0000ff"}, "geometry": {"type": "Point", "coordinates": [%3, %4]}}]}}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
                 {"id": "dots", "type": "circle", "source": "dots",
                  "paint": {"circle-color": ["get", "c"], "circle-radius": 4}}]})")
                    .arg(underPointer.second, 0, 'g', 17)
                    .arg(underPointer.first, 0, 'g', 17)
                    .arg(underMiddle.second, 0, 'g', 17)
                    .arg(underMiddle.first, 0, 'g', 17)
                    .toUtf8());
    // Closing flushes the text to disk before the map opens the file by its URL.
    style.close();

    QQmlEngine engine;
    engine.addImportPath(importDir());
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Veldra\n" + vdr::test::mapSource(size, QUrl::fromLocalFile(style.fileName()).toString(),
                                                                 {latitude, longitude}, zoom, vdr::test::mouseGestures),
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(object.get());
    auto window = std::make_unique<QQuickWindow>();
    window->resize(size);
    // This sets only the visual parent: the object stays owned by its unique_ptr, which is
    // declared before the window and so outlives it.
    item->setParentItem(window->contentItem());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // Each look overwrites both, so after a wait they hold what the last grabbed frame showed,
    // empty for a dot not found.
    std::optional<QPointF> redDot, blueDot;
    const auto look = [&] {
        const QImage image = window->grabWindow();
        redDot = dotAt(image, red);
        blueDot = dotAt(image, blue);
        return image;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            look();
            return redDot && blueDot;
        },
        10000))
        << "the map never showed its dots";
    EXPECT_NEAR(redDot->x(), pointer.x(), 1.0);
    EXPECT_NEAR(redDot->y(), pointer.y(), 1.0);
    EXPECT_NEAR(blueDot->x(), middle.x(), 1.0);
    EXPECT_NEAR(blueDot->y(), middle.y(), 1.0);

    // Two notches away from the user, half a zoom level each.
    for (int notch = 0; notch < 2; ++notch) {
        // An angle delta of 120 is one standard notch; the pixel delta stays empty, as with a
        // plain mouse wheel.
        QWheelEvent event(pointer, window->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &event);
    }
    // sendEvent returns only after delivery, so the property can be read at once, while the
    // picture may lag and is waited for below.
    EXPECT_NEAR(object->property("zoomLevel").toDouble(), zoom + 1, 1e-9);

    // What lay in the middle is now twice as far from the pointer, off to the lower left.
    const QPointF grown = pointer + 2 * (middle - pointer);
    QImage last;
    // The blue dot should go from (160, 120) to (70, 170): its offset from the pointer at (250,
    // 70) doubles from (-90, 50) to (-180, 100).
    const bool settled = waitUntil(
        [&] {
            last = look();
            return redDot && blueDot && std::abs(blueDot->x() - grown.x()) < 1.0 &&
                   std::abs(blueDot->y() - grown.y()) < 1.0;
        },
        10000);
    if (!settled) {
        last.save(QStringLiteral("/tmp/veldra_qml_wheel_zoom.png"));
    }
    // Stops here if a dot is absent, since the lines below dereference both.
    ASSERT_TRUE(redDot && blueDot) << "see /tmp/veldra_qml_wheel_zoom.png";
    EXPECT_NEAR(redDot->x(), pointer.x(), 1.0) << "see /tmp/veldra_qml_wheel_zoom.png";
    EXPECT_NEAR(redDot->y(), pointer.y(), 1.0);
    EXPECT_NEAR(blueDot->x(), grown.x(), 1.0);
    EXPECT_NEAR(blueDot->y(), grown.y(), 1.0);

    // Pressed on the red dot and dragged in two large steps; released where the dot must then be.
    const QPoint press = pointer.toPoint();
    // Halved, this gives steps of (-60, 40), so the red dot goes from (250, 70) by way of (190,
    // 110) to (130, 150).
    const QPoint offset(-120, 80);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(window.get(), press + offset / 2);
    QTest::mouseMove(window.get(), press + offset);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, press + offset);
    const QPointF dropped = pointer + QPointF(offset);
    // Only the red dot is judged: the same drag takes the blue one from (70, 170) to (-50, 250),
    // outside the window.
    const bool followed = waitUntil(
        [&] {
            last = look();
            return redDot && std::abs(redDot->x() - dropped.x()) < 1.0 && std::abs(redDot->y() - dropped.y()) < 1.0;
        },
        10000);
    if (!followed) {
        last.save(QStringLiteral("/tmp/veldra_qml_drag.png"));
    }
    ASSERT_TRUE(redDot) << "see /tmp/veldra_qml_drag.png";
    EXPECT_NEAR(redDot->x(), dropped.x(), 1.0) << "see /tmp/veldra_qml_drag.png";
    EXPECT_NEAR(redDot->y(), dropped.y(), 1.0);
}
