// A Qt host handing the map values of the wrong kind, ids it does not have and
// calls at awkward times: each is a Qt warning with its documented text and
// leaves the map as it was; none crashes and none quietly succeeds.
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/map.hpp>

#include <QOpenGLContext>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using QVeldra::Map;

namespace {

const char* const pointStyle = R"({"version": 8, "sources": {
    "s": {"type": "geojson", "data": {"type": "Point", "coordinates": [0, 0]}}},
  "layers": [{"id": "c", "type": "circle", "source": "s"}]})";

class MapMisuse : public ::testing::Test {
protected:
    MapMisuse() { map.setStyleJson(pointStyle); }

    Map map{nullptr, QVeldra::Settings(), QSize(128, 128), 1.0};
};

}  // namespace

TEST_F(MapMisuse, AFilterThatIsNoListIsRefusedAndTheOldOneStays) {
    const QVariantList kept{"==", QVariantList{"get", "kind"}, 1};
    const std::vector<std::pair<const char*, QVariant>> values = {
        {"false", QVariant(false)},
        {"true", QVariant(true)},
        {"number", QVariant(3.0)},
        {"map", QVariantMap{{"==", 1}}},
        {"json text", QStringLiteral(R"(["==", ["get", "kind"], 2])")},
    };
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        map.setFilter("c", kept);
        const QVariant before = map.getFilter("c");
        ASSERT_EQ(before.toList().size(), 3);
        vdr::test::LogCapture log;
        map.setFilter("c", value);
        EXPECT_TRUE(log.waitFor("Error parsing filter:")) << log.text();
        EXPECT_EQ(map.getFilter("c"), before);
    }
    // Only no value and an empty list clear it.
    for (const QVariant& clear : {QVariant(), QVariant(QVariantList{}), QVariant(QStringList{})}) {
        map.setFilter("c", kept);
        vdr::test::LogCapture log;
        map.setFilter("c", clear);
        EXPECT_FALSE(map.getFilter("c").isValid()) << clear.typeName();
        EXPECT_TRUE(log.all().empty()) << log.text();
    }
}

// An invalid QColor has no colour to give: it is refused, not drawn black.
TEST_F(MapMisuse, AnInvalidColourIsRefusedAndNotTakenForBlack) {
    vdr::test::LogCapture log;
    EXPECT_TRUE(map.setPaintProperty("c", "circle-color", QColor(Qt::red)));
    EXPECT_FALSE(map.setPaintProperty("c", "circle-color", QColor()));
    EXPECT_TRUE(log.waitFor("Error setting property \"circle-color\" on layer \"c\" :")) << log.text();
    EXPECT_FALSE(map.setPaintProperty("c", "circle-color",
                                      QVariantList{"case", QVariantList{"has", "kind"}, QColor(), QColor(Qt::blue)}));

    const QVeldra::ShapeGeometry line(QVeldra::ShapeGeometry::LineStringType, {{{{0, 0}, {1, 1}}}});
    const QVeldra::ShapeGeometry ring(QVeldra::ShapeGeometry::PolygonType, {{{{0, 0}, {1, 1}, {1, 0}}}});
    const std::vector<std::pair<const char*, QVariant>> annotations = {
        {"line", QVariant::fromValue(QVeldra::LineAnnotation(line, 1, 1, QColor()))},
        {"fill", QVariant::fromValue(QVeldra::FillAnnotation(ring, 1, QColor()))},
        {"outline", QVariant::fromValue(QVeldra::FillAnnotation(ring, 1, Qt::red, QVariant::fromValue(QColor())))},
        {"outline name", QVariant::fromValue(QVeldra::FillAnnotation(ring, 1, Qt::red, QStringLiteral("notacolour")))},
    };
    for (const auto& [name, value] : annotations) {
        SCOPED_TRACE(name);
        vdr::test::LogCapture rejected;
        EXPECT_EQ(map.addAnnotation(value), Map::InvalidAnnotationId);
        EXPECT_TRUE(rejected.waitFor("Unable to convert annotation:")) << rejected.text();
    }
    // A colour name the outline can read is taken.
    EXPECT_NE(map.addAnnotation(QVariant::fromValue(QVeldra::FillAnnotation(ring, 1, Qt::red, QStringLiteral("blue")))),
              Map::InvalidAnnotationId);
}

// A screen point that is not a number has no place on the globe: the call
// throws before the camera announces a change it never makes.
TEST_F(MapMisuse, AnAnchorThatIsNotANumberThrowsBeforeAnyCameraSignal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    map.setCoordinateZoom({10, 20}, 3);
    QSignalSpy changed(&map, &Map::mapChanged);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"scaleBy", [&] { map.scaleBy(2, QPointF(nan, 5)); }},
        {"setScale", [&] { map.setScale(16, QPointF(5, nan)); }},
        {"setBearing", [&] { map.setBearing(30, QPointF(nan, nan)); }},
        {"jumpTo",
         [&] {
             QVeldra::CameraOptions camera;
             camera.anchor = QPointF(nan, 0);
             camera.zoom = 5;
             map.jumpTo(camera);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), std::domain_error);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_NEAR(map.latitude(), 10, 1e-9);
        EXPECT_NEAR(map.longitude(), 20, 1e-9);
        EXPECT_EQ(map.zoom(), 3);
        EXPECT_EQ(map.bearing(), 0);
    }
    map.setZoom(4);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).value<Map::MapChange>(), Map::MapChangeCameraWillChange);
    EXPECT_EQ(changed.at(1).at(0).value<Map::MapChange>(), Map::MapChangeCameraDidChange);
}

// A feature whose type the enumeration holds but no geometry has cannot become
// GeoJSON: adding it as a source's data is refused with the conversion's text,
// and updating a source with it keeps the old data; neither throws at the host.
TEST_F(MapMisuse, AFeatureOfNoKnownTypeIsRefusedAsSourceDataWithoutThrowing) {
    for (const int type : {0, 4}) {
        SCOPED_TRACE(type);
        const QVeldra::Feature odd(static_cast<QVeldra::Feature::Type>(type), {{{{1, 2}}}});
        vdr::test::LogCapture log;
        EXPECT_NO_THROW(map.addSource("odd", {{"type", "geojson"}, {"data", QVariant::fromValue(odd)}}));
        EXPECT_TRUE(log.waitFor("Unable to add source with id \"odd\" : Unsupported feature type")) << log.text();
        EXPECT_FALSE(map.sourceExists("odd"));
        EXPECT_NO_THROW(map.updateSource("s", {{"data", QVariant::fromValue(odd)}}));
        EXPECT_NO_THROW(
            map.updateSource("s", {{"data", QVariant::fromValue(QList<QVeldra::Feature>{QVeldra::Feature(), odd})}}));
        EXPECT_TRUE(map.sourceExists("s"));
    }
}

// A host that renders outside its paint hook (from needsRendering, say) has no context current:
// nothing is drawn and a warning names the cause, before and after a frame was drawn in a context.
TEST_F(MapMisuse, RenderingWithoutACurrentContextWarnsAndDrawsNothing) {
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) {
        current->doneCurrent();
    }
    map.createRenderer();
    map.updateRenderer(QSize(128, 128), 1.0, 0);
    vdr::test::settle(100);
    vdr::test::LogCapture log;
    map.render();
    EXPECT_TRUE(log.waitFor("no OpenGL context is current")) << log.text();
    EXPECT_EQ(map.getFramebufferTextureId(), 0u);
    // A later change still asks for a frame: the failed one does not leave a request outstanding.
    QSignalSpy needs(&map, &Map::needsRendering);
    map.setZoom(2);
    EXPECT_TRUE(vdr::test::waitFor([&] { return needs.count() > 0; }));
    map.destroyRenderer();
}

// A scale factor must be a positive number, and a north orientation one of the four: anything
// else is refused with a warning and the camera stays.
TEST_F(MapMisuse, ScalesThatAreNoPositiveNumberAndUnknownOrientationsAreRefused) {
    map.setCoordinateZoom({10, 20}, 3);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"setScale 0", [&] { map.setScale(0); }},
        {"setScale -2", [&] { map.setScale(-2); }},
        {"setScale nan", [&] { map.setScale(std::numeric_limits<double>::quiet_NaN()); }},
        {"setScale inf", [&] { map.setScale(std::numeric_limits<double>::infinity()); }},
        {"scaleBy 0", [&] { map.scaleBy(0); }},
        {"scaleBy -1", [&] { map.scaleBy(-1, QPointF(10, 10)); }},
        {"scaleBy inf", [&] { map.scaleBy(std::numeric_limits<double>::infinity()); }},
        {"north 7", [&] { map.setNorthOrientation(static_cast<Map::NorthOrientation>(7)); }},
        {"north -1", [&] { map.setNorthOrientation(static_cast<Map::NorthOrientation>(-1)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        vdr::test::LogCapture log;
        QSignalSpy changed(&map, &Map::mapChanged);
        call();
        vdr::test::settle(20);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(map.zoom(), 3);
        EXPECT_NEAR(map.latitude(), 10, 1e-9);
        EXPECT_EQ(map.northOrientation(), Map::NorthUp);
        EXPECT_TRUE(log.waitFor("QVeldra::Map::")) << log.text();
    }
    map.setScale(16);
    EXPECT_NEAR(map.zoom(), 4, 1e-9);
    map.setNorthOrientation(Map::NorthLeft);
    EXPECT_EQ(map.northOrientation(), Map::NorthLeft);
}

// The engine's own refusals the header names come out as exceptions with the engine's text.
TEST_F(MapMisuse, TheStylesOwnRefusalsAreThrown) {
    const QVariantMap point{{"type", "geojson"}, {"data", QByteArray(R"({"type": "Point", "coordinates": [1, 1]})")}};
    const std::vector<std::pair<std::function<void()>, std::string>> calls = {
        {[&] { map.addSource("s", point); }, "Source s already exists"},
        {[&] { map.addLayer("c", {{"type", "circle"}, {"source", "s"}}); }, "Layer c already exists"},
        {[&] { map.addLayer("r", {{"type", "raster"}, {"source", "s"}}); }, ""},
    };
    for (const auto& [call, text] : calls) {
        SCOPED_TRACE(text);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            if (!text.empty()) {
                EXPECT_EQ(std::string(error.what()), text);
            }
        }
    }
    EXPECT_EQ(map.layerIds().count(QStringLiteral("c")), 1);
    EXPECT_FALSE(map.layerExists("r"));
    // A before-layer the style has not puts the layer on top.
    map.addLayer("top", {{"type", "circle"}, {"source", "s"}}, "nowhere");
    EXPECT_EQ(map.layerIds().last(), QStringLiteral("top"));
}
