// A QML host that makes and destroys map items again and again leaves no thread, descriptor or QObject of
// theirs behind, and its heap flat. VELDRA_SOAK_SCALE=<n> makes the run n times as long, by hand.
#include "support/process_resources.hpp"
#include "support/quick_opengl_es.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using vdr::test::ProcessResources;

// The fixture style's square, about the centre.
bool showsSquare(QQuickWindow& window, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // A null grab counts as not drawn yet and is tried again after 20 ms; timeoutMs bounds when a
    // new grab may start, not how long one takes.
    while (timer.elapsed() < timeoutMs) {
        const QImage image = window.grabWindow();
        if (!image.isNull()) {
            const QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
            // The tolerance of 8 a channel takes red from 247, green from 196 to 212 and blue up
            // to 8.
            if (std::abs(qRed(pixel) - 0xff) <= 8 && std::abs(qGreen(pixel) - 0xcc) <= 8 && qBlue(pixel) <= 8)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// Runs the event loop for 300 ms and then delivers the deferred deletes still posted, so that
// objects waiting for deleteLater are gone before the reading is taken.
ProcessResources settled() {
    QTest::qWait(300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ProcessResources::now();
}

}  // namespace

TEST(QmlItemSoak, ItemsMadeAndDestroyedLeaveNothingBehind) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || qgetenv("QT_QUICK_BACKEND") == "software")
        GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh) and the OpenGL scene graph";
    vdr::test::useOpenGLESForQtQuick();
    vdr::test::QObjectCounter counter;
    QQmlEngine engine;
    engine.addImportPath(qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR)));
    QQuickWindow window;
    window.setGeometry(0, 0, 160, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString style = QUrl::fromLocalFile(QStringLiteral(VELDRA_FIXTURES "/plugins/tiny_style.json")).toString();
    QQmlComponent component(&engine);
    component.setData("import Veldra\nVeldra { width: 160; height: 120; style: \"" + style.toUtf8() + "\" }\n", QUrl());
    const int cycles = vdr::test::soakRounds(80);
    // What is set up once and kept falls before this reading and so is in both. Of 80 cycles, 65
    // come after it, and one QObject lost in each would show as 65 more. A run needs at least 15
    // cycles, or warm stays unmeasured.
    constexpr int warmCycles = 15;
    ProcessResources warm;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < cycles; ++i) {
        std::unique_ptr<QObject> object(component.create());
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        // This sets the visual parent only; the unique_ptr still owns the item, and its reset
        // below destroys it.
        qobject_cast<QQuickItem*>(object.get())->setParentItem(window.contentItem());
        // The item must have drawn its map before it goes, or the cycle would not exercise what
        // drawing creates.
        ASSERT_TRUE(showsSquare(window, 5000)) << "cycle " << i;
        object.reset();
        QTest::qWait(5);
        // True at i = 14, once the fifteenth item is destroyed, so neither reading has a live item
        // in it.
        if (i + 1 == warmCycles)
            warm = settled();
    }
    const ProcessResources end = settled();
    std::printf("%d items in %lld ms\n  after %d: %s\n  at the end: %s\n", cycles,
                static_cast<long long>(timer.elapsed()), warmCycles, warm.describe().c_str(), end.describe().c_str());
    EXPECT_LE(end.threads, warm.threads) << warm.describe() << "\n" << end.describe();
    EXPECT_LE(end.fileDescriptors, warm.fileDescriptors) << warm.describe() << "\n" << end.describe();
    EXPECT_LE(end.qobjects, warm.qobjects + 4) << warm.describe() << "\n" << end.describe();
    // Allows a twentieth plus 4 MiB of growth: a warm heap of 100 MiB may end at 109 MiB, however
    // many cycles ran.
    EXPECT_LE(end.heap, warm.heap + warm.heap / 20 + (4u << 20)) << warm.describe() << "\n" << end.describe();
}
