#include "location/fake_map_item.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/style_parameter.hpp>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using QVeldra::StyleParameter;

namespace {

// The environment variable wins over the directory compiled in.
QString importDir() {
    return qEnvironmentVariable("VELDRA_QML_IMPORT_DIR", QStringLiteral(VELDRA_QML_DIR));
}

// Keeps the list's order, so the comparisons below check the order of parameters as well as their
// presence.
QStringList styleIds(const QList<StyleParameter*>& parameters) {
    QStringList ids;
    for (const StyleParameter* parameter : parameters) {
        ids.append(parameter->styleId());
    }
    return ids;
}

class LocationBindingTest : public ::testing::Test {
protected:
    // Runs once before the first test, so the VeldraFakes types exist by the time a document
    // imports them.
    static void SetUpTestSuite() {
        FakeMapItem::registerResolver();
        qmlRegisterType<FakeMapItem>("VeldraFakes", 1, 0, "FakeMap");
        qmlRegisterType<MapViewStandIn>("VeldraFakes", 1, 0, "MapViewStandIn");
    }

    LocationBindingTest() { engine.addImportPath(importDir()); }

    // The caller owns the result. A failed creation is only a non-fatal failure here, so callers
    // still have to assert on null.
    std::unique_ptr<QObject> create(const QByteArray& body) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Veldra.Location\nimport VeldraFakes\n" + body, QUrl());
        std::unique_ptr<QObject> object(component.create());
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }

    // As a fixture member it outlives the objects, which are locals of the test bodies.
    QQmlEngine engine;
};

// The source comes first, so dropFirst() removes "points" and leaves "dots" and whatever addLate()
// appended.
const QByteArray styled = R"qml(
    Veldra.style: Style {
        id: style
        objectName: "style"
        SourceParameter { styleId: "points"; type: "geojson"; property string data: "{}" }
        LayerParameter { styleId: "dots"; type: "circle"; property string source: "points" }
    }
    function addLate() {
        style.addParameter(Qt.createQmlObject('import Veldra.Location; ImageParameter { styleId: "late" }', style))
    }
    function dropFirst() { style.removeParameter(style.resources[0]) }
    function clear() { style.clearParameters() }
)qml";

}  // namespace

TEST_F(LocationBindingTest, AnAttachedStyleReachesTheMapOnceItIsReady) {
    vdr::test::LogCapture log;
    const auto root = create("FakeMap {\n" + styled + "}\n");
    ASSERT_NE(root, nullptr);
    auto* map = qobject_cast<FakeMapItem*>(root.get());
    ASSERT_NE(map, nullptr);
    // The style was attached while no controller existed yet, and that wait must not count as a
    // missing map.
    EXPECT_FALSE(log.contains("Map object not found!")) << log.text();

    map->makeMap();
    QVeldra::LocationMapController& controller = *map->controller;
    EXPECT_EQ(styleIds(controller.styleParameters()), (QStringList{"points", "dots"}));

    // Bound: later parameters go straight to the map, removals follow.
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "addLate"));
    EXPECT_EQ(styleIds(controller.styleParameters()), (QStringList{"points", "dots", "late"}));
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "dropFirst"));
    EXPECT_EQ(styleIds(controller.styleParameters()), (QStringList{"dots", "late"}));
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "clear"));
    EXPECT_TRUE(controller.styleParameters().isEmpty());
}

TEST_F(LocationBindingTest, AMapViewBindsItsMapAndAForeignMapBindsNothing) {
    const auto view = create("MapViewStandIn {\n" + styled + "}\n");
    ASSERT_NE(view, nullptr);
    auto* standIn = qobject_cast<MapViewStandIn*>(view.get());
    ASSERT_NE(standIn, nullptr);
    standIn->item.makeMap();
    ASSERT_NE(standIn->item.controller, nullptr);
    EXPECT_EQ(styleIds(standIn->item.controller->styleParameters()), (QStringList{"points", "dots"}));

    const auto foreign = create("FakeMap {\n" + styled + "}\n");
    ASSERT_NE(foreign, nullptr);
    // Capturing starts after creation, so only messages from makeMap() and addLate() count.
    vdr::test::LogCapture log;
    qobject_cast<FakeMapItem*>(foreign.get())->makeMap(FakeMapItem::Foreign);
    ASSERT_TRUE(QMetaObject::invokeMethod(foreign.get(), "addLate"));
    EXPECT_TRUE(log.all().empty()) << log.text();
}

TEST_F(LocationBindingTest, ParametersDestroyedWithTheirStyleAreNotReQueued) {
    const auto root = create("FakeMap {\n" + styled + "}\n");
    ASSERT_NE(root, nullptr);
    auto* map = qobject_cast<FakeMapItem*>(root.get());
    map->makeMap();
    QVeldra::LocationMapController& controller = *map->controller;
    ASSERT_EQ(controller.styleParameters().size(), 2);

    // The style item goes, and its parameters with it, without telling the map.
    std::unique_ptr<QObject> style(root->findChild<QObject*>(QStringLiteral("style")));
    ASSERT_NE(style, nullptr);
    // Deleting the style also takes it out of its parent's children, so root does not delete it
    // again.
    style.reset();
    EXPECT_TRUE(controller.styleParameters().isEmpty());
    // Plays the start of a new style load, where a parameter still remembered would turn up among
    // the pending changes.
    controller.onMapChanged(QVeldra::Map::MapChangeWillStartLoadingMap);
    EXPECT_TRUE(controller.pendingChanges().empty());
}
