#include "style_archives.hpp"
#include "support/quick_opengl_es.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

const QColor ocean(0xa9, 0xcf, 0xe6);

bool isBackground(QRgb pixel) {
    return std::abs(qRed(pixel) - ocean.red()) <= 12 && std::abs(qGreen(pixel) - ocean.green()) <= 12 &&
           std::abs(qBlue(pixel) - ocean.blue()) <= 12;
}

int largestChannelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

double landShare(const QImage& image) {
    qsizetype land = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            land += !isBackground(image.pixel(x, y));
        }
    }
    return double(land) / double(image.width() * image.height());
}

}  // namespace

// The viewer's window over the bundled map, as the viewer program makes it, on Qt Quick's OpenGL ES.
class ViewerWindow {
public:
    // Without labels, both pictures leave the symbol layers out: the item turns its texture, labels and
    // all, while the static renderer keeps labels upright at any bearing.
    explicit ViewerWindow(bool withLabels_ = true) : withLabels(withLabels_) { vdr::test::useOpenGLESForQtQuick(); }

    // Loads the window with a copy of the style whose archive URLs are absolute, as the viewer does.
    QQuickWindow* load() {
        QFile style(data.filePath("style.json"));
        QFile resolved(scratch.filePath("style.json"));
        if (!style.open(QIODevice::ReadOnly) || !resolved.open(QIODevice::WriteOnly)) {
            return nullptr;
        }
        QString text = resolveArchives(QString::fromUtf8(style.readAll()), data);
        if (!withLabels) {
            QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
            QJsonArray kept;
            for (const QJsonValue layer : root.value(QStringLiteral("layers")).toArray()) {
                if (layer.toObject().value(QStringLiteral("type")).toString() != QStringLiteral("symbol"))
                    kept.append(layer);
            }
            root.insert(QStringLiteral("layers"), kept);
            text = QString::fromUtf8(QJsonDocument(root).toJson());
        }
        resolved.write(text.toUtf8());
        resolved.close();
        engine->addImportPath(qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR)));
        engine->setInitialProperties({{"styleUrl", QUrl::fromLocalFile(resolved.fileName()).toString()}});
        engine->load(QStringLiteral(VELDRA_VIEWER_QML));
        if (engine->rootObjects().size() != 1) {
            return nullptr;
        }
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        return window != nullptr && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

    // Waits until the map is drawn and two grabs agree: the map comes 250 ms after completion, its tiles later.
    static QImage settled(QQuickWindow* window) {
        QImage shown;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000) {
            QTest::qWait(400);
            const QImage grabbed = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            if (!shown.isNull() && grabbed == shown && landShare(grabbed) > 0.2) {
                break;
            }
            shown = grabbed;
        }
        return shown;
    }

    // The static renderer's picture of a camera at the pixel size and ratio of `shown`, made in a
    // process of its own; null on failure.
    QImage still(const QImage& shown, double latitude, double longitude, double zoom, double bearing) {
        const double ratio = shown.devicePixelRatio();
        const QSize size(int(std::lround(shown.width() / ratio)), int(std::lround(shown.height() / ratio)));
        const QString output = scratch.filePath("still.png");
        QProcess render;
        render.start(QStringLiteral(VELDRA_RENDER_TOOL),
                     {"--style", withLabels ? data.filePath("style.json") : scratch.filePath("style.json"), "--center",
                      QStringLiteral("%1,%2").arg(latitude, 0, 'g', 17).arg(longitude, 0, 'g', 17), "--zoom",
                      QString::number(zoom, 'g', 17), "--bearing", QString::number(bearing, 'g', 17), "--size",
                      QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), "--ratio",
                      QString::number(ratio, 'g', 17), "--output", output});
        if (!render.waitForFinished(120000) || render.exitCode() != 0) {
            ADD_FAILURE() << render.readAllStandardError().toStdString();
            return {};
        }
        return QImage(output).convertToFormat(QImage::Format_RGB32);
    }

    const bool withLabels;
    const QDir data{QStringLiteral(VELDRA_EXAMPLE_DATA)};
    QTemporaryDir scratch;
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
};

struct Comparison {
    double iou = 0;        // of the non-ocean masks
    double differing = 1;  // share of pixels apart by more than 24 in some channel
};

// Land, lines and dots against the ocean; saves the pixels that differ under /tmp for a person to look at.
Comparison compare(const QImage& shown, const QImage& expected, const QString& name) {
    qsizetype both = 0;
    qsizetype either = 0;
    qsizetype differing = 0;
    QImage difference(shown.size(), QImage::Format_RGB32);
    difference.fill(Qt::white);
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const bool a = !isBackground(shown.pixel(x, y));
            const bool b = !isBackground(expected.pixel(x, y));
            both += a && b;
            either += a || b;
            if (largestChannelDifference(shown.pixel(x, y), expected.pixel(x, y)) > 24) {
                ++differing;
                difference.setPixel(x, y, qRgb(200, 0, 0));
            }
        }
    }
    shown.save(QStringLiteral("/tmp/qml_viewer_%1_window.png").arg(name));
    expected.save(QStringLiteral("/tmp/qml_viewer_%1_still.png").arg(name));
    difference.save(QStringLiteral("/tmp/qml_viewer_%1_difference.png").arg(name));
    return {either == 0 ? 0.0 : double(both) / double(either),
            double(differing) / double(shown.width() * shown.height())};
}

// The example viewer's window, drawn by Qt Quick on OpenGL ES, against the still image that
// the static renderer makes of the same camera in a process of its own.
TEST(QmlViewer, ShowsTheBundledMapAsTheStillImageOfTheSameCameraDoes) {
    if (!vdr::test::hasOpenGLSceneGraph()) {
        GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
    }
    ViewerWindow viewer;
    QQuickWindow* window = viewer.load();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    const auto* context = static_cast<QOpenGLContext*>(
        window->rendererInterface()->getResource(window, QSGRendererInterface::OpenGLContextResource));
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->isOpenGLES());
    EXPECT_GE(context->format().majorVersion(), 3);

    const QImage shown = ViewerWindow::settled(window);
    if (landShare(shown) <= 0.2) {
        shown.save(QStringLiteral("/tmp/qml_viewer_start_never.png"));
    }
    ASSERT_GT(landShare(shown), 0.2) << "the window never showed the map; see /tmp/qml_viewer_start_never.png";
    const QImage expected = viewer.still(shown, 30, 10, 1, 0);
    ASSERT_EQ(expected.size(), shown.size());
    const Comparison result = compare(shown, expected, "start");
    RecordProperty("iou", std::to_string(result.iou));
    RecordProperty("differing", std::to_string(result.differing));
    EXPECT_GE(result.iou, 0.98) << "see /tmp/qml_viewer_start_*.png";
    EXPECT_LT(result.differing, 0.02) << "see /tmp/qml_viewer_start_difference.png";
}

TEST(QmlViewer, PansZoomsAndTurnsWithMouseAndWheel) {
    if (!vdr::test::hasOpenGLSceneGraph()) {
        GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
    }
    ViewerWindow viewer(false);
    QQuickWindow* window = viewer.load();
    ASSERT_NE(window, nullptr);
    QObject* map = window->findChild<QObject*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    QTest::qWait(400);  // the map exists now
    const auto longitude = [&] { return map->property("coordinate").toList().value(1).toDouble(); };
    const double start = longitude();

    // Dragging to the right with the left button shows what lies west.
    const QPoint middle(window->width() / 2, window->height() / 2);
    QTest::mousePress(window, Qt::LeftButton, {}, middle);
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(window, middle + QPoint(20 * step, 0));
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle + QPoint(100, 0));
    EXPECT_LT(longitude(), start - 10);

    // A wheel turn away from the user zooms in; with Shift it turns the map instead.
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(middle), window->mapToGlobal(QPointF(middle)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &event);
    };
    const double zoom = map->property("zoomLevel").toDouble();
    wheel(240, Qt::NoModifier);
    EXPECT_NEAR(map->property("zoomLevel").toDouble(), zoom + 1.0, 1e-6);
    wheel(120, Qt::ShiftModifier);
    EXPECT_NEAR(window->property("bearing").toDouble(), 15.0, 1e-9);
    EXPECT_NEAR(map->property("rotation").toDouble(), 15.0, 1e-9);

    // Dragging with the right button a quarter turn around the window's centre turns the map with it.
    const QPoint right = middle + QPoint(100, 0);
    QTest::mousePress(window, Qt::RightButton, {}, right);
    for (int step = 1; step <= 9; ++step) {
        const double angle = step * 10.0 * 3.14159265358979 / 180.0;
        QTest::mouseMove(
            window, middle + QPoint(int(std::lround(100 * std::cos(angle))), int(std::lround(100 * std::sin(angle)))));
    }
    QTest::mouseRelease(window, Qt::RightButton, {}, middle + QPoint(0, 100));
    EXPECT_NEAR(window->property("bearing").toDouble(), 105.0, 1.0);

    // Turned by the item, the map shows what the static renderer draws with the opposite bearing; the
    // turned texture is resampled, so edges blur and the masks match less closely.
    const QImage turned = ViewerWindow::settled(window);
    const QVariantList centre = map->property("coordinate").toList();
    const QImage expected =
        viewer.still(turned, centre.value(0).toDouble(), centre.value(1).toDouble(),
                     map->property("zoomLevel").toDouble(), 360 - window->property("bearing").toDouble());
    ASSERT_EQ(expected.size(), turned.size());
    const Comparison result = compare(turned, expected, "turned");
    RecordProperty("turnedIou", std::to_string(result.iou));
    EXPECT_GE(result.iou, 0.95) << "see /tmp/qml_viewer_turned_*.png";
}

// The viewer program itself, started as a user starts it: its window shows the map for as long as
// it runs, and a style it cannot read ends it with a message.
TEST(QmlViewer, TheProgramShowsTheMapWhileItRunsAndRefusesAMissingStyle) {
    if (!vdr::test::hasOpenGLSceneGraph()) {
        GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
    }
    QProcess viewer;
    viewer.start(QStringLiteral(VELDRA_VIEWER_PROGRAM), {});
    ASSERT_TRUE(viewer.waitForStarted());
    QImage shown;
    QElapsedTimer clock;
    clock.start();
    // Without a window manager the window sits at the screen's top left, 640 x 360.
    while (clock.elapsed() < 20000 && (shown.isNull() || landShare(shown) < 0.2)) {
        QTest::qWait(300);
        shown = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 640, 360).toImage();
    }
    EXPECT_GT(landShare(shown), 0.2) << "the viewer's window never showed the map";
    QTest::qWait(2000);
    EXPECT_EQ(viewer.state(), QProcess::Running) << viewer.readAllStandardError().toStdString();
    viewer.terminate();
    EXPECT_TRUE(viewer.waitForFinished(10000));

    QProcess missing;
    missing.start(QStringLiteral(VELDRA_VIEWER_PROGRAM), {"--style", "/nonexistent/style.json"});
    ASSERT_TRUE(missing.waitForFinished(30000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.readAllStandardError().indexOf("cannot read /nonexistent/style.json"), -1);
}
