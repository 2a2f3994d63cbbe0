// A QQuickView application of the usual shape: the Veldra item fills the view, its camera is bound
// to the document's own properties, and handlers count its change signals.
#include "support/log_capture.hpp"
#include "support/quick_opengl_es.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const document = R"(import QtQuick
import Veldra

Item {
    id: root
    property real zoom: 2
    property real latitude: 10
    property int zoomChanges: 0
    property int coordinateChanges: 0
    property alias map: map
    property string shown: "zoom " + map.zoomLevel.toFixed(1) + " at " + map.coordinate[0].toFixed(1)

    Veldra {
        id: map
        anchors.fill: parent
        style: root.styleUrl
        zoomLevel: root.zoom
        coordinate: [root.latitude, 20]
        onZoomLevelChanged: root.zoomChanges++
        onCoordinateChanged: root.coordinateChanges++
    }
    property string styleUrl
}
)";

class QmlViewBindings : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vdr::test::hasOpenGLSceneGraph()) {
            GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
        }
        vdr::test::useOpenGLESForQtQuick();
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("main.qml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(document);
        file.close();
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR)));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties(
            {{"styleUrl", QUrl::fromLocalFile(QStringLiteral(VELDRA_FIXTURES "/plugins/tiny_style.json")).toString()}});
        view->setSource(QUrl::fromLocalFile(path));
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(240, 180);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        root = view->rootObject();
        item = root->property("map").value<QQuickItem*>();
        ASSERT_NE(item, nullptr);
    }

    QVariant rootProperty(const char* name) const { return root->property(name); }

    QTemporaryDir dir;
    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;
    QQuickItem* item = nullptr;
};

}  // namespace

// Bound values reach the item, each change notifies once, and a value the item clamps to what it
// has notifies nothing; what the document shows follows.
TEST_F(QmlViewBindings, BoundCameraValuesNotifyOncePerChange) {
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 2.0);
    EXPECT_EQ(item->property("coordinate").toList(), (QVariantList{10.0, 20}));
    const int zoomStart = rootProperty("zoomChanges").toInt();
    const int coordinateStart = rootProperty("coordinateChanges").toInt();

    root->setProperty("zoom", 5);
    root->setProperty("zoom", 30);
    root->setProperty("zoom", 40);  // clamps to the 20 it has
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 20.0);
    EXPECT_EQ(rootProperty("zoomChanges").toInt() - zoomStart, 2);

    root->setProperty("latitude", 30);
    root->setProperty("latitude", 30);
    EXPECT_EQ(rootProperty("coordinateChanges").toInt() - coordinateStart, 1);
    EXPECT_EQ(rootProperty("shown").toString(), QStringLiteral("zoom 20.0 at 30.0"));

    // Once the map exists (a quarter second after completion) the bindings still hold.
    QTest::qWait(600);
    root->setProperty("zoom", 3);
    QTest::qWait(100);
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 3.0);
    EXPECT_EQ(rootProperty("shown").toString(), QStringLiteral("zoom 3.0 at 30.0"));
}

// The view resized, hidden and shown, then closed while the map is drawing: no warning of the
// item's on the way and the application goes on.
TEST_F(QmlViewBindings, AViewResizedHiddenShownAndClosedEndsQuietly) {
    vdr::test::LogCapture log;
    QTest::qWait(500);
    view->resize(320, 100);
    QTest::qWait(200);
    EXPECT_EQ(item->width(), 320);
    view->hide();
    root->setProperty("zoom", 4);
    QTest::qWait(100);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(300);
    view.reset();
    QTest::qWait(100);
    EXPECT_FALSE(log.contains("Veldra")) << log.text();
    EXPECT_FALSE(log.contains("QOpenGLContext is NULL")) << log.text();
}
