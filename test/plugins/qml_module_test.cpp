#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>

#include "initial_style.hpp"
#include "support/log_capture.hpp"
#include "support/quick_opengl_es.hpp"

#include <QVeldra/settings.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// The build's import path unless a run against an installed prefix names another.
QString importDir() {
    return qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR));
}

std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& source, QString* errors = nullptr) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (errors != nullptr) {
        *errors = component.errorString();
    }
    return object;
}

class QmlModuleTest : public ::testing::Test {
protected:
    QmlModuleTest() { engine.addImportPath(importDir()); }
    QQmlEngine engine;
};

}  // namespace

TEST(QmlPlugin, MetadataNamesTheInterfaceTheClassAndTheUri) {
    QPluginLoader loader(importDir() + QStringLiteral("/Veldra/libdeclarative_veldra.so"));
    const QJsonObject metaData = loader.metaData();
    EXPECT_EQ(metaData.value("IID").toString(), QStringLiteral("org.qt-project.Qt.QQmlEngineExtensionInterface"));
    EXPECT_EQ(metaData.value("className").toString(), QStringLiteral("VeldraQmlModule"));
    EXPECT_EQ(metaData.value("uri").toArray(), QJsonArray{QStringLiteral("Veldra")});
    // The header carries the major and minor version of the Qt the plugin was built with.
    EXPECT_EQ(metaData.value("version").toInt(), (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8));
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    EXPECT_NE(loader.instance(), nullptr);
}

TEST_F(QmlModuleTest, ImportsUnversionedAndAsFourZero) {
    for (const QByteArray& import : {QByteArray("import Veldra"), QByteArray("import Veldra 4.0")}) {
        QString errors;
        const auto item = create(engine, import + "\nVeldra { width: 30; height: 30 }\n", &errors);
        ASSERT_NE(item, nullptr) << import.constData() << ": " << errors.toStdString();
        EXPECT_EQ(QByteArray(item->metaObject()->className()), QByteArray("QVeldra::MapQuickItem"));
        EXPECT_TRUE(qobject_cast<QQuickItem*>(item.get())->flags().testFlag(QQuickItem::ItemHasContents));
    }
    QString errors;
    EXPECT_EQ(create(engine, "import Veldra 5.0\nVeldra {}\n", &errors), nullptr);
}

TEST_F(QmlModuleTest, PropertiesClampIgnoreAndNotify) {
    const auto item = create(engine, "import Veldra\nVeldra { style: \"file:///nowhere.json\" }\n");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("style").toString(), QStringLiteral("file:///nowhere.json"));
    EXPECT_EQ(item->property("coordinate").toList(), (QVariantList{0, 0}));
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 0.0);

    QSignalSpy zoomSpy(item.get(), SIGNAL(zoomLevelChanged()));
    QSignalSpy coordinateSpy(item.get(), SIGNAL(coordinateChanged()));
    item->setProperty("zoomLevel", 25.0);
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 20.0);
    item->setProperty("zoomLevel", 20.0);
    item->setProperty("zoomLevel", -3.0);
    EXPECT_EQ(item->property("zoomLevel").toDouble(), 0.0);
    EXPECT_EQ(zoomSpy.count(), 2);

    item->setProperty("coordinate", QVariantList{1, 2, 3});
    EXPECT_EQ(coordinateSpy.count(), 0);
    item->setProperty("coordinate", QVariantList{52.5, 13.4});
    item->setProperty("coordinate", QVariantList{52.5, 13.4});
    EXPECT_EQ(coordinateSpy.count(), 1);
    EXPECT_EQ(item->property("coordinate").toList(), (QVariantList{52.5, 13.4}));

    // Centres the map cannot take are refused here, not thrown on the render thread.
    for (const QVariantList& refused :
         {QVariantList{95, 10}, QVariantList{-90.5, 0}, QVariantList{qQNaN(), 0}, QVariantList{0, qInf()},
          QVariantList{QStringLiteral("north"), 10}, QVariantList{QVariant(), 10}}) {
        item->setProperty("coordinate", refused);
        EXPECT_EQ(item->property("coordinate").toList(), (QVariantList{52.5, 13.4}))
            << refused.at(0).toString().toStdString();
    }
    item->setProperty("coordinate", QVariantList{-90, 180});
    EXPECT_EQ(item->property("coordinate").toList(), (QVariantList{-90, 180}));
    item->setProperty("coordinate", QVariantList{52.5, 13.4});
    EXPECT_EQ(coordinateSpy.count(), 3);

    // No map yet: the gestures do nothing.
    QMetaObject::invokeMethod(item.get(), "pan", Q_ARG(QPointF, QPointF(10, 10)));
    QMetaObject::invokeMethod(item.get(), "scale", Q_ARG(double, 2.0), Q_ARG(QPointF, QPointF()));
    QMetaObject::invokeMethod(item.get(), "setCoordinateFromPixel", Q_ARG(QPointF, QPointF(0, 0)));
    EXPECT_EQ(coordinateSpy.count(), 3);
    EXPECT_EQ(zoomSpy.count(), 2);
}

// NaN passes the clamp and never equals the stored zoom: every write of it notified, and
// the map dropped each later camera (centre included) that carried it.
TEST_F(QmlModuleTest, ANaNZoomLevelIsRefusedWithAWarning) {
    vdr::test::LogCapture log;
    const auto object = create(engine, "import Veldra\nVeldra { zoomLevel: 3 }\n");
    ASSERT_NE(object, nullptr);
    QSignalSpy zoomSpy(object.get(), SIGNAL(zoomLevelChanged()));
    object->setProperty("zoomLevel", qQNaN());
    object->setProperty("zoomLevel", -qQNaN());
    EXPECT_EQ(object->property("zoomLevel").toDouble(), 3.0);
    EXPECT_EQ(zoomSpy.count(), 0);
    EXPECT_TRUE(log.contains("Veldra: ignoring the zoom level nan: it needs a number")) << log.text();
    // Infinities are numbers: they clamp as any other value does.
    object->setProperty("zoomLevel", qInf());
    EXPECT_EQ(object->property("zoomLevel").toDouble(), 20.0);
    object->setProperty("zoomLevel", -qInf());
    EXPECT_EQ(object->property("zoomLevel").toDouble(), 0.0);
    EXPECT_EQ(zoomSpy.count(), 2);
}

TEST_F(QmlModuleTest, WithoutAnOpenGLContextTheItemWarnsAndDrawsNoMap) {
    if (qgetenv("QT_QUICK_BACKEND") != "software") {
        GTEST_SKIP() << "runs in its own process on the software scene graph (ctest QmlModule.SoftwareSceneGraph)";
    }
    vdr::test::LogCapture log;
    QQuickWindow window;
    window.resize(120, 100);
    const auto object = create(engine, "import Veldra\nVeldra { width: 120; height: 100 }\n");
    ASSERT_NE(object, nullptr);
    qobject_cast<QQuickItem*>(object.get())->setParentItem(window.contentItem());
    window.show();
    QTest::qWait(500);
    qobject_cast<QQuickItem*>(object.get())->update();
    ASSERT_TRUE(
        log.waitFor("To force using a specific OpenGL version, check QSurfaceFormat::setRenderableType and "
                    "QSurfaceFormat::setDefaultFormat"));
    const std::vector<std::string> lines = log.all();
    const std::vector<std::string> expected{
        "QOpenGLContext is NULL!", "The Veldra plugin works with both Desktop and ES 2.0+ OpenGL versions.",
        "Verify that your Qt is built with OpenGL, and what kind of OpenGL.",
        "To force using a specific OpenGL version, check QSurfaceFormat::setRenderableType and "
        "QSurfaceFormat::setDefaultFormat"};
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line.find(expected[next]) != std::string::npos) {
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size()) << "the four warnings in order:\n" << log.text();
    window.close();
}

TEST_F(QmlModuleTest, AShownItemMakesItsMapAndFollowsTheGestures) {
    if (!vdr::test::hasOpenGLSceneGraph()) {
        GTEST_SKIP() << vdr::test::noOpenGLSceneGraph;
    }
    vdr::test::useOpenGLESForQtQuick();

    auto window = std::make_unique<QQuickWindow>();
    window->resize(200, 160);
    const auto object = create(engine, "import Veldra\nVeldra { width: 200; height: 160; zoomLevel: 3 }\n");
    ASSERT_NE(object, nullptr);
    auto* item = qobject_cast<QQuickItem*>(object.get());
    item->setParentItem(window->contentItem());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The map comes 250 ms after completion; until then pan changes nothing.
    QSignalSpy coordinateSpy(item, SIGNAL(coordinateChanged()));
    QSignalSpy zoomSpy(item, SIGNAL(zoomLevelChanged()));
    QTest::qWait(400);
    QMetaObject::invokeMethod(item, "pan", Q_ARG(QPointF, QPointF(0, 0)));
    ASSERT_EQ(coordinateSpy.count(), 1) << "the map exists now";
    QTest::qWait(100);  // a frame pushes the camera to the map

    QMetaObject::invokeMethod(item, "pan", Q_ARG(QPointF, QPointF(50, 0)));
    EXPECT_LT(item->property("coordinate").toList().at(1).toDouble(), 0.0) << "panning right shows the west";
    QMetaObject::invokeMethod(item, "scale", Q_ARG(double, 2.0), Q_ARG(QPointF, QPointF(100, 80)));
    EXPECT_NEAR(item->property("zoomLevel").toDouble(), 4.0, 1e-9);
    EXPECT_EQ(zoomSpy.count(), 1);
    QTest::qWait(100);
    // A latitude the map cannot centre on, set while it draws: refused, and the next frames are drawn.
    item->setProperty("coordinate", QVariantList{95, 10});
    QTest::qWait(100);

    // The node's share of the map is handed back to this thread when the scene goes.
    window.reset();
    QTest::qWait(50);
}

TEST(MapItemStyle, TheItemsTextThenTheSettingsStylesThenTheFirstProviderStyle) {
    using QVeldra::Settings;
    Settings none(Settings::NoProvider);
    Settings provider(Settings::VeldraProvider);
    ASSERT_FALSE(provider.providerStyles().isEmpty());
    Settings listed(Settings::VeldraProvider);
    listed.setStyles({QVeldra::Style(QStringLiteral("file:///listed.json"), QStringLiteral("Listed"))});
    struct Case {
        QString style;
        const Settings* settings;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("file:///own.json"), &listed, QStringLiteral("file:///own.json")},
        {QString(), &listed, QStringLiteral("file:///listed.json")},
        {QString(), &provider, provider.providerStyles().first().url},
        {QStringLiteral("file:///own.json"), &none, QStringLiteral("file:///own.json")},
        {QString(), &none, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVeldra::initialStyleUrl(c.style, *c.settings), c.expected) << c.style.toStdString();
    }
}

TEST_F(QmlModuleTest, ASmallItemGetsAMapOfTheMinimumSide) {
    const auto object = create(engine, "import Veldra\nVeldra { width: 200; height: 160 }\n");
    ASSERT_NE(object, nullptr);
    QTest::qWait(400);  // the map comes 250 ms after completion
    object->setProperty("width", 30);
    object->setProperty("height", 30);

    // The map's centre pixel shows the centre coordinate (0, 0) only if the map is 64 x 64, not 30 x 30.
    const auto coordinateAt = [&](QPointF pixel) {
        QMetaObject::invokeMethod(object.get(), "setCoordinateFromPixel", Q_ARG(QPointF, pixel));
        const QVariantList pair = object->property("coordinate").toList();
        return QPointF(pair.value(1).toDouble(), pair.value(0).toDouble());
    };
    QPointF centre = coordinateAt(QPointF(32, 32));
    EXPECT_NEAR(centre.x(), 0.0, 1e-6);
    EXPECT_NEAR(centre.y(), 0.0, 1e-6);
    const QPointF corner = coordinateAt(QPointF(15, 15));
    EXPECT_LT(corner.x(), -5.0) << "the 30 x 30 centre lies west of the 64 x 64 map's centre";
    EXPECT_GT(corner.y(), 5.0);

    // A geometry change to a large size follows it exactly. The corner became the centre to go to:
    // back to (0, 0) first.
    object->setProperty("coordinate", QVariantList{0.0, 0.0});
    object->setProperty("width", 300);
    object->setProperty("height", 100);
    centre = coordinateAt(QPointF(150, 50));
    EXPECT_NEAR(centre.x(), 0.0, 1e-6);
    EXPECT_NEAR(centre.y(), 0.0, 1e-6);
}

// An item not laid out yet when its map is made (a zero side) gets a map of the
// minimum side instead of ending the process.
TEST_F(QmlModuleTest, AnItemWithoutAreaWhenItsMapIsMadeGetsTheMinimumSide) {
    struct Case {
        const char* size;
        QPointF centre;  // of a map whose sides are at least 64
    };
    for (const Case& c : {Case{"width: 0; height: 100", {32, 50}}, Case{"width: 100; height: 0", {50, 32}},
                          Case{"width: 0; height: 0", {32, 32}}}) {
        const auto object = create(engine, QByteArray("import Veldra\nVeldra { ") + c.size + " }\n");
        ASSERT_NE(object, nullptr);
        QSignalSpy coordinateSpy(object.get(), SIGNAL(coordinateChanged()));
        QTest::qWait(400);  // the map comes 250 ms after completion
        QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(0, 0)));
        ASSERT_EQ(coordinateSpy.count(), 1) << c.size << ": the map exists";
        QMetaObject::invokeMethod(object.get(), "setCoordinateFromPixel", Q_ARG(QPointF, c.centre));
        const QVariantList pair = object->property("coordinate").toList();
        EXPECT_NEAR(pair.value(0).toDouble(), 0.0, 1e-6) << c.size;
        EXPECT_NEAR(pair.value(1).toDouble(), 0.0, 1e-6) << c.size;
    }
}

// Gesture input that is not finite (a delta divided by a zero time, say) is
// refused with a warning: the map would throw for it, ending a QML process.
TEST_F(QmlModuleTest, GesturesStartFromTheCameraTheItemWasLastGiven) {
    // Not shown: no frame pushes the item's camera to its map, so every gesture must take it along.
    const auto object = create(
        engine, "import Veldra\nVeldra { width: 200; height: 160; zoomLevel: 3; coordinate: [40, 10] }\n");
    ASSERT_NE(object, nullptr);
    QTest::qWait(400);  // the map comes 250 ms after completion
    const auto latitude = [&] { return object->property("coordinate").toList().at(0).toDouble(); };
    const auto longitude = [&] { return object->property("coordinate").toList().at(1).toDouble(); };

    // The middle pixel shows the centre the item was made with.
    QMetaObject::invokeMethod(object.get(), "setCoordinateFromPixel", Q_ARG(QPointF, QPointF(100, 80)));
    EXPECT_NEAR(latitude(), 40, 1e-6);
    EXPECT_NEAR(longitude(), 10, 1e-6);

    // A new centre and a pan in one handler: the pan starts from the new centre.
    object->setProperty("coordinate", QVariantList{-20.0, 100.0});
    QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(0, 0)));
    EXPECT_NEAR(latitude(), -20, 1e-6);
    EXPECT_NEAR(longitude(), 100, 1e-6);

    // A new zoom level, then a wheel step about the middle: one level above the new one.
    object->setProperty("zoomLevel", 7.0);
    QMetaObject::invokeMethod(object.get(), "scale", Q_ARG(double, 2.0), Q_ARG(QPointF, QPointF(100, 80)));
    EXPECT_NEAR(object->property("zoomLevel").toDouble(), 8, 1e-9);
    EXPECT_NEAR(latitude(), -20, 1e-6);
    EXPECT_NEAR(longitude(), 100, 1e-6);
}

TEST_F(QmlModuleTest, InvokablesRefuseInputThatIsNotFinite) {
    vdr::test::LogCapture log;
    const auto object = create(engine, "import Veldra\nVeldra { width: 200; height: 160; zoomLevel: 3 }\n");
    ASSERT_NE(object, nullptr);
    QTest::qWait(400);  // the map comes 250 ms after completion
    QSignalSpy coordinateSpy(object.get(), SIGNAL(coordinateChanged()));
    QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(0, 0)));
    ASSERT_EQ(coordinateSpy.count(), 1) << "the map exists";
    const QVariant coordinate = object->property("coordinate");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(nan, nan)));
    QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(0, inf)));
    QMetaObject::invokeMethod(object.get(), "scale", Q_ARG(double, nan), Q_ARG(QPointF, QPointF(10, 10)));
    QMetaObject::invokeMethod(object.get(), "scale", Q_ARG(double, 2.0), Q_ARG(QPointF, QPointF(nan, 0)));
    QMetaObject::invokeMethod(object.get(), "setCoordinateFromPixel", Q_ARG(QPointF, QPointF(nan, nan)));
    EXPECT_EQ(coordinateSpy.count(), 1);
    EXPECT_EQ(object->property("coordinate"), coordinate);
    EXPECT_EQ(object->property("zoomLevel").toDouble(), 3.0);
    EXPECT_TRUE(log.contains("Veldra: ignoring pan by [nan, nan]: it needs a finite offset")) << log.text();
    EXPECT_TRUE(log.contains("Veldra: ignoring scale by nan about [10, 10]: it needs a finite factor and centre"));
    EXPECT_TRUE(log.contains("Veldra: ignoring setCoordinateFromPixel at [nan, nan]: it needs a finite pixel"));

    // Finite input still moves the map.
    QMetaObject::invokeMethod(object.get(), "pan", Q_ARG(QPointF, QPointF(50, 0)));
    EXPECT_EQ(coordinateSpy.count(), 2);
    EXPECT_LT(object->property("coordinate").toList().at(1).toDouble(), coordinate.toList().at(1).toDouble());
}
