/*
 * Drives a LocationMapController against a fake host and a Map, with the tests playing the part of
 * the frame. Calls on the controller mark flags or queue style changes; pushView then carries
 * style URL, camera and margins to the map, and applyPendingChanges empties the queue once the
 * style is ready. The fixture connects the map's mapChanged to the controller, so loading a style
 * also resets the queue and the readiness. Some tests call onMapChanged by hand instead, which
 * moves the controller's state while the map keeps the style it has.
 */
#include "fake_location_item.hpp"
#include "support/event_loop.hpp"
#include "support/log_capture.hpp"

#include <QVeldra/layer_parameter.hpp>
#include <QVeldra/location_map_controller.hpp>
#include <QVeldra/location_map_host.hpp>
#include <QVeldra/map.hpp>
#include <QVeldra/map_item_features.hpp>
#include <QVeldra/source_parameter.hpp>

#include <QGeoCircle>
#include <QGeoPath>
#include <QGeoPolygon>
#include <QGeoRectangle>
#include <QSGSimpleRectNode>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace QVeldra;

namespace {

const char* const emptyStyle = R"({"version": 8, "sources": {}, "layers": []})";

// The host's map as the controller sees it.
struct FakeHost : LocationMapHost {
    QSize viewport{800, 600};
    LocationCamera view;
    QVariantMap metadata;
    // Not owned, so the items must outlive their use here. They are visited in this order, which
    // becomes the order in which they are queued again when a style load starts.
    std::vector<const LocationItem*> items;
    // So wide that the intersection leaves the areas used here as they are; the test about
    // clamping sets a smaller rectangle.
    QRectF clampTo{-1e9, -1e9, 2e9, 2e9};
    // Keeps each area handed on, so a test can count the calls as well as read the values.
    QList<QRectF> projected;
    int nodeChanges = 0;

    QSize viewportSize() const override { return viewport; }
    LocationCamera camera() const override { return view; }
    QVariantMap activeMapTypeMetadata() const override { return metadata; }
    void forEachMapItem(const std::function<void(const LocationItem&)>& visit) const override {
        for (const LocationItem* item : items) {
            visit(*item);
        }
    }
    QRectF clampVisibleArea(const QRectF& area) const override { return area.intersected(clampTo); }
    void setProjectionVisibleArea(const QRectF& area) override { projected.append(area); }
    void nodeChanged() override { ++nodeChanges; }
};

// A source whose data is a Qt property and starts as an empty feature collection. The tests write
// m_data directly, which emits no dataChanged, so they call updateNotify() themselves to report
// new data.
class GeoJsonSource : public SourceParameter {
    Q_OBJECT
    Q_PROPERTY(QString data MEMBER m_data NOTIFY dataChanged)

public:
    explicit GeoJsonSource(const QString& id) {
        setStyleId(id);
        setType(QStringLiteral("geojson"));
        m_data = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");
    }
    QString m_data;

Q_SIGNALS:
    void dataChanged();
};

class ControllerTest : public ::testing::Test {
protected:
    // The object names matter because they end up in the ids: lake becomes the source and layer
    // QtLocation-lake. QGeoRectangle takes the top left and then the bottom right corner, so lake
    // covers latitudes 0 to 10 and longitudes 0 to 10.
    ControllerTest() {
        QObject::connect(&map, &Map::mapChanged, &controller, &LocationMapController::onMapChanged);
        lake.objectName = QStringLiteral("lake");
        lake.geoShape = QGeoRectangle(QGeoCoordinate(10, 0), QGeoCoordinate(0, 10));
        river.objectName = QStringLiteral("river");
        river.kindValue = LocationItem::Polyline;
        river.geoShape = QGeoPath({QGeoCoordinate(0, 0), QGeoCoordinate(1, 1)});
    }

    // Waits until the controller has seen the load through the fixture's connection. The load
    // start drops whatever was queued, so an item added earlier survives only if host.items lists
    // it. The assertion returns from this helper alone; a calling test runs on after a failure.
    void loadStyle() {
        map.setStyleJson(emptyStyle);
        ASSERT_TRUE(vdr::test::waitFor([&] { return controller.styleReady(); }));
    }

    std::size_t pending() const { return controller.pendingChanges().size(); }

    // The order of these members matters. The controller takes a reference to host, and the map
    // takes settings, so both must exist first. Destruction runs backwards, so the map goes before
    // the controller that receives its signals.
    FakeHost host;
    LocationMapController controller{host};
    Settings settings;
    Map map{nullptr, settings, QSize(800, 600), 1.0};
    FakeLocationItem lake;
    FakeLocationItem river;
};

}  // namespace

TEST_F(ControllerTest, CameraGoesOneLevelDownAndMarginsFollowTheVisibleArea) {
    host.view.center = QGeoCoordinate(48.2, 16.4);
    host.view.zoom = 10;
    host.view.bearing = 30;
    host.view.tilt = 20;
    controller.changeCameraData();
    EXPECT_EQ(controller.dirtyFlags(), LocationMapController::DirtyCamera);
    EXPECT_EQ(host.nodeChanges, 1);
    // With false, pushView sends only what a flag asks for. The push also clears the flags, so
    // each later step has to mark its change again before it pushes.
    controller.pushView(map, false);
    EXPECT_DOUBLE_EQ(map.zoom(), 9.0);
    EXPECT_NEAR(map.bearing(), 30.0, 1e-9);
    EXPECT_NEAR(map.pitch(), 20.0, 1e-9);
    EXPECT_NEAR(map.latitude(), 48.2, 1e-9);
    EXPECT_NEAR(map.longitude(), 16.4, 1e-9);

    struct Case {
        QRectF area;
        QMargins margins;
    };
    // Margins are left, top, right and bottom, measured in the 800 by 600 viewport. The first area
    // ends at x 700 and y 550, which leaves 100 and 50. The second leaves 189.3 and 94.8, expected
    // as 189 and 94: fractions are cut off, not rounded. An area without width gives no margins at
    // all.
    const Case cases[] = {
        {{100, 50, 600, 500}, {100, 50, 100, 50}},
        {{10.7, 5.2, 600, 500}, {10, 5, 189, 94}},
        {{300, 20, 0, 500}, {0, 0, 0, 0}},
        {{0, 0, 800, 600}, {0, 0, 0, 0}},
        {{200, 100, 400, 300}, {200, 100, 200, 200}},
    };
    // Neighbouring areas in the table must differ, because setting the current area again marks
    // nothing and the flag check below would fail.
    for (const Case& c : cases) {
        controller.setVisibleArea(c.area);
        EXPECT_TRUE(controller.dirtyFlags() & LocationMapController::DirtyVisibleArea);
        controller.pushView(map, false);
        EXPECT_EQ(map.margins(), c.margins) << c.area.x() << "," << c.area.y() << " " << c.area.width();
    }
    // A visible area brings the camera along; a camera change alone leaves the margins.
    host.view.zoom = 4;
    controller.setVisibleArea(QRectF(100, 50, 600, 500));
    controller.pushView(map, false);
    EXPECT_DOUBLE_EQ(map.zoom(), 3.0);
    EXPECT_EQ(controller.dirtyFlags(), 0u);
    // Set behind the controller's back as a marker: if the camera push wrote margins too, these
    // would turn back into 100, 50, 100, 50.
    map.setMargins(QMargins(7, 7, 7, 7));
    host.view.zoom = 2;
    controller.changeCameraData();
    controller.pushView(map, false);
    EXPECT_DOUBLE_EQ(map.zoom(), 1.0);
    EXPECT_EQ(map.margins(), QMargins(7, 7, 7, 7));
    // Without a flag the host's camera is not read.
    host.view.zoom = 12;
    controller.pushView(map, false);
    EXPECT_DOUBLE_EQ(map.zoom(), 1.0);
    // A camera without a valid centre moves everything but the centre.
    host.view.center = QGeoCoordinate();
    controller.changeCameraData();
    controller.pushView(map, false);
    EXPECT_DOUBLE_EQ(map.zoom(), 11.0);
    EXPECT_NEAR(map.latitude(), 48.2, 1e-9);
    EXPECT_NEAR(map.longitude(), 16.4, 1e-9);
}

TEST_F(ControllerTest, TheSameVisibleAreaTwiceMarksNothing) {
    host.clampTo = QRectF(0, 0, 800, 600);
    // The area runs from x -50 to 350. Clamping cuts it at 0, which leaves x 0 and width 350.
    controller.setVisibleArea(QRectF(-50, 10, 400, 300));
    EXPECT_EQ(controller.visibleArea(), QRectF(0, 10, 350, 300));
    ASSERT_EQ(host.projected.size(), 1);
    EXPECT_EQ(host.nodeChanges, 1);
    controller.setVisibleArea(QRectF(-50, 10, 400, 300));
    // The comparison uses the clamped area, so the raw rectangle and its clamped form both count
    // as unchanged and neither reaches the projection or asks for a frame.
    controller.setVisibleArea(QRectF(0, 10, 350, 300));
    EXPECT_EQ(host.projected.size(), 1);
    EXPECT_EQ(host.nodeChanges, 1);
}

TEST_F(ControllerTest, StyleUrlCameraAndMarginsArePushedOnlyWhenDirty) {
    host.metadata = {{"url", "file:///nowhere/first.json"}};
    // Zoom 6 would arrive on the map as 5, so a map zoom other than 5 proves below that the camera
    // was not pushed.
    host.view.zoom = 6;
    // True sends the style URL although changeActiveMapType() has not marked it. The later pushes
    // pass false and depend on that mark.
    controller.pushView(map, true);
    EXPECT_EQ(map.styleUrl(), QStringLiteral("file:///nowhere/first.json"));
    // No flag is set: nothing else moves.
    EXPECT_NE(map.zoom(), 5.0);

    host.metadata = {{"url", "file:///nowhere/second.json"}};
    map.setMargins(QMargins(1, 2, 3, 4));
    controller.pushView(map, false);
    EXPECT_EQ(map.styleUrl(), QStringLiteral("file:///nowhere/first.json"));
    EXPECT_EQ(map.margins(), QMargins(1, 2, 3, 4));

    controller.changeActiveMapType();
    controller.pushView(map, false);
    EXPECT_EQ(map.styleUrl(), QStringLiteral("file:///nowhere/second.json"));
    EXPECT_NE(map.zoom(), 5.0);

    // Metadata without a URL keeps the style.
    host.metadata.clear();
    controller.changeActiveMapType();
    controller.pushView(map, false);
    EXPECT_EQ(map.styleUrl(), QStringLiteral("file:///nowhere/second.json"));
}

TEST_F(ControllerTest, ItemsQueueAtOnceAndWaitForTheStyle) {
    FakeLocationItem quick, custom, none;
    quick.kindValue = LocationItem::QuickItem;
    custom.kindValue = LocationItem::CustomItem;
    none.kindValue = LocationItem::NoKind;
    // These three kinds are not drawn through the style, so adding or removing them must neither
    // queue a change nor ask the host for a frame.
    for (const FakeLocationItem* ignored : {&quick, &custom, &none}) {
        controller.addMapItem(*ignored);
        controller.removeMapItem(*ignored);
    }
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(host.nodeChanges, 0);

    controller.addMapItem(lake);
    EXPECT_EQ(pending(), 2u) << "a source and a layer";
    EXPECT_EQ(host.nodeChanges, 1);
    // Not ready yet: the queue waits.
    controller.applyPendingChanges(map);
    EXPECT_EQ(pending(), 2u);
    EXPECT_FALSE(map.layerExists("QtLocation-lake"));

    // Must be set before the load: when it starts, the controller asks the host for its items, and
    // with an empty list lake would vanish from the queue.
    host.items = {&lake};
    loadStyle();
    // The load start dropped the queue and queued the host's items again.
    EXPECT_EQ(pending(), 2u);
    controller.applyPendingChanges(map);
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(map.sourceExists("QtLocation-lake"));
    EXPECT_TRUE(map.layerExists("QtLocation-lake"));

    controller.removeMapItem(lake);
    controller.applyPendingChanges(map);
    EXPECT_FALSE(map.layerExists("QtLocation-lake"));
    EXPECT_FALSE(map.sourceExists("QtLocation-lake"));

    // A kind we do not know is queued so that its builder reports it; its removal is not.
    vdr::test::LogCapture log;
    FakeLocationItem unknown;
    unknown.kindValue = 32;
    controller.addMapItem(unknown);
    EXPECT_EQ(pending(), 2u);
    EXPECT_TRUE(log.contains("Unsupported QGeoMap item type: 32"));
    controller.removeMapItem(unknown);
    EXPECT_EQ(pending(), 2u);
}

TEST_F(ControllerTest, ItemChangesBecomePropertyAndSourceChanges) {
    loadStyle();
    controller.addMapItem(river);
    controller.applyPendingChanges(map);
    ASSERT_TRUE(map.layerExists("QtLocation-river"));

    // The queue is applied between the steps, so each count shows what a single call queued: every
    // property for a property change, the smaller set of paint properties for a sub-property
    // change, and one source change for new geometry.
    const std::size_t all = propertiesForItem(river).size();
    controller.itemPropertyChanged(river);
    EXPECT_EQ(pending(), all);
    controller.applyPendingChanges(map);

    controller.itemSubPropertyChanged(river);
    EXPECT_EQ(pending(), paintPropertiesForItem(river).size());
    EXPECT_LT(pending(), all);
    controller.applyPendingChanges(map);

    controller.itemGeometryChanged(river);
    EXPECT_EQ(pending(), 1u);
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.sourceExists("QtLocation-river"));

    vdr::test::LogCapture log;
    // Adding and changing river has already raised the counter, so the check compares with this
    // value instead of zero.
    const int before = host.nodeChanges;
    controller.itemUnsupportedPropertyChanged();
    EXPECT_TRUE(log.contains("Unsupported property for managed Map item"));
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(host.nodeChanges, before);
}

TEST_F(ControllerTest, ParametersWaitForTheStyleAndAreQueuedOnce) {
    GeoJsonSource source(QStringLiteral("points"));
    source.setReady(true);
    controller.addStyleParameter(&source);
    controller.addStyleParameter(&source);
    EXPECT_EQ(controller.styleParameters(), QList<StyleParameter*>{&source});
    EXPECT_EQ(pending(), 1u) << "queued once";

    loadStyle();
    EXPECT_EQ(pending(), 1u) << "the load start queued the listed parameter";
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.sourceExists("points"));

    // Updates re-add whatever the style state is; the second add did not connect twice.
    source.m_data = QStringLiteral(R"({"type":"Point","coordinates":[1,2]})");
    source.updateNotify();
    EXPECT_EQ(pending(), 1u);
    controller.applyPendingChanges(map);

    LayerParameter layer;
    layer.setStyleId(QStringLiteral("dots"));
    layer.setType(QStringLiteral("circle"));
    layer.setProperty("source", QStringLiteral("points"));
    controller.addStyleParameter(&layer);
    EXPECT_EQ(pending(), 1u) << "ready style: queued at once";
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.layerExists("dots"));

    controller.removeStyleParameter(&layer);
    controller.applyPendingChanges(map);
    EXPECT_FALSE(map.layerExists("dots"));
    EXPECT_EQ(controller.styleParameters(), QList<StyleParameter*>{&source});
    // The layer object is still alive and can emit, so a count of 0 shows that the removal cut the
    // connection and not merely the list entry.
    Q_EMIT layer.updated(&layer);
    EXPECT_EQ(pending(), 0u) << "a removed parameter is disconnected";

    // Clearing queues a removal for the listed source, so the map loses it at the next apply, and
    // disconnects it as well: the update below queues nothing.
    controller.clearStyleParameters();
    EXPECT_TRUE(controller.styleParameters().isEmpty());
    controller.applyPendingChanges(map);
    EXPECT_FALSE(map.sourceExists("points"));
    source.updateNotify();
    EXPECT_EQ(pending(), 0u);
}

TEST_F(ControllerTest, ANewStyleLoadDropsTheQueueAndQueuesEverythingAgain) {
    loadStyle();
    GeoJsonSource source(QStringLiteral("points"));
    controller.addStyleParameter(&source);
    controller.addMapItem(lake);
    controller.addMapItem(river);
    // Adds lake's property changes to the 1 change of the source and the 2 of each item, so the
    // queue is longer than the 5 that a load start queues.
    controller.itemPropertyChanged(lake);
    ASSERT_GT(pending(), 5u);

    // The reverse of the order in which the items were added, so the layer order checked below can
    // only come from the host's list.
    host.items = {&river, &lake};
    controller.onMapChanged(Map::MapChangeWillStartLoadingMap);
    EXPECT_FALSE(controller.styleReady());
    EXPECT_EQ(pending(), 2u + 2u + 1u);
    controller.applyPendingChanges(map);
    EXPECT_EQ(pending(), 5u) << "waits while the style loads";

    // A failed load makes the controller ready too. Otherwise the queue would wait for as long as
    // no other load succeeds.
    controller.onMapChanged(Map::MapChangeDidFailLoadingMap);
    EXPECT_TRUE(controller.styleReady());
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.layerExists("QtLocation-river"));
    EXPECT_TRUE(map.layerExists("QtLocation-lake"));
    EXPECT_TRUE(map.sourceExists("points"));
    // River first, as the host lists it.
    const QStringList ids = map.layerIds();
    EXPECT_LT(ids.indexOf("QtLocation-river"), ids.indexOf("QtLocation-lake"));

    // Walks the enum by value, so it covers just the changes between these two enumerators. Of
    // these only the load start may take the readiness away.
    for (int change = Map::MapChangeCameraWillChange; change <= Map::MapChangeSourceDidChange; ++change) {
        if (change == Map::MapChangeWillStartLoadingMap) {
            continue;
        }
        controller.onMapChanged(static_cast<Map::MapChange>(change));
        EXPECT_TRUE(controller.styleReady()) << change;
    }
}

TEST_F(ControllerTest, ADestroyedParameterIsSkippedWhenReQueued) {
    auto doomed = std::make_unique<GeoJsonSource>(QStringLiteral("gone"));
    GeoJsonSource kept(QStringLiteral("kept"));
    controller.addStyleParameter(doomed.get());
    controller.addStyleParameter(&kept);
    // The style item destroys it without telling the map.
    doomed.reset();
    EXPECT_EQ(controller.styleParameters(), QList<StyleParameter*>{&kept});

    loadStyle();
    EXPECT_EQ(pending(), 1u);
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.sourceExists("kept"));
    EXPECT_FALSE(map.sourceExists("gone"));

    auto another = std::make_unique<GeoJsonSource>(QStringLiteral("another"));
    controller.addStyleParameter(another.get());
    // Empties the queue before the parameter dies, so the count after the clear holds nothing but
    // the removal of kept; the dead entry is passed over.
    controller.applyPendingChanges(map);
    another.reset();
    controller.clearStyleParameters();
    EXPECT_EQ(pending(), 1u) << "only the live parameter is removed";
    EXPECT_TRUE(controller.styleParameters().isEmpty());
}

TEST_F(ControllerTest, FinishedLoadingAsksForAFrameAfterAQuarterSecond) {
    EXPECT_EQ(controller.refreshTimer().interval(), 250);
    EXPECT_FALSE(controller.refreshTimer().isActive());
    // The event only starts the timer. No frame is requested at once, nor after 100 ms; the long
    // limit on the final wait leaves room for a slow machine.
    controller.onMapChanged(Map::MapChangeDidFinishLoadingMap);
    EXPECT_EQ(host.nodeChanges, 0);
    vdr::test::settle(100);
    EXPECT_EQ(host.nodeChanges, 0);
    EXPECT_TRUE(vdr::test::waitFor([&] { return host.nodeChanges == 1; }, 1000));
}

TEST_F(ControllerTest, NoNodeForAnEmptyViewportOrWithoutAContext) {
    host.viewport = QSize(0, 600);
    // One side of zero is enough to make the viewport empty. The old node is released from its
    // unique_ptr, so the call takes it over and nothing in the test deletes it.
    EXPECT_EQ(controller.updateSceneGraph(std::make_unique<QSGSimpleRectNode>().release(), nullptr), nullptr);

    host.viewport = QSize(800, 600);
    vdr::test::LogCapture log;
    EXPECT_EQ(controller.updateSceneGraph(nullptr, nullptr), nullptr);
    const std::vector<std::string> lines = log.all();
    // Stops the test before lines[4] could be read out of range. The count is exact, so any
    // further message logged during the call fails here.
    ASSERT_EQ(lines.size(), 5u) << log.text();
    EXPECT_NE(lines[0].find("QOpenGLContext is NULL!"), std::string::npos);
    EXPECT_NE(lines[1].find("You are running on QSG backend "), std::string::npos);
    EXPECT_NE(lines[4].find("QSurfaceFormat::setDefaultFormat"), std::string::npos);
}

#include "location_map_controller_test.moc"

// An item animated while no frame applies the queue (a hidden window, a style still loading) queued
// every step without bound; an item's newer geometry and values take the places of its queued ones.
TEST_F(ControllerTest, AnItemsNewerChangesTakeThePlacesOfItsQueuedOnes) {
    loadStyle();
    controller.addMapItem(lake);
    controller.addMapItem(river);
    const std::size_t queued = pending();
    // What a single step leaves behind: one geometry change and all properties for river, plus the
    // paint properties for lake. A thousand steps must add no more than this.
    const std::size_t replaced = 1 + propertiesForItem(river).size() + paintPropertiesForItem(lake).size();
    for (int step = 0; step < 1000; ++step) {
        // The values differ from step to step, so the changes are not mere repeats. The last step,
        // 999, gives width 6 and an end point at longitude 1.999.
        river.width = 1 + step % 7;
        river.geoShape = QGeoPath({QGeoCoordinate(0, 0), QGeoCoordinate(1, 1 + step * 0.001)});
        controller.itemGeometryChanged(river);
        controller.itemPropertyChanged(river);
        lake.fill = QColor(step % 256, 0, 0);
        controller.itemSubPropertyChanged(lake);
    }
    EXPECT_EQ(pending(), queued + replaced);

    // Past a removal and a new add of the item its changes queue after them again.
    controller.removeMapItem(river);
    controller.addMapItem(river);
    controller.itemGeometryChanged(river);
    controller.itemGeometryChanged(river);
    // The sizes come from the same builders, so the sum below holds even if an item comes to need
    // more changes.
    const std::size_t removal = StyleChange::removeFeature(featureFromItem(river)).size();
    const std::size_t addition =
        StyleChange::addFeature(featureFromItem(river), propertiesForItem(river), QString()).size();
    // The geometry queued in the loop sits before the removal and cannot be reused. The first of
    // the two calls above queues a new change after the add and the second replaces it, hence the
    // 1.
    EXPECT_EQ(pending(), queued + replaced + removal + addition + 1);
    controller.applyPendingChanges(map);
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(map.layerExists("QtLocation-river"));
    EXPECT_TRUE(map.layerExists("QtLocation-lake"));

    // An applied queue leaves nothing to replace.
    controller.itemGeometryChanged(river);
    controller.itemGeometryChanged(river);
    EXPECT_EQ(pending(), 1u);
}

// Source data rewritten every frame while no frame applies the queue: the source's latest data
// takes the place of its queued data; a layer queues again, for its place among the layers.
TEST_F(ControllerTest, AParametersNewerSourceTakesThePlaceOfItsQueuedOne) {
    loadStyle();
    GeoJsonSource source(QStringLiteral("points"));
    source.setReady(true);
    LayerParameter layer;
    layer.setStyleId(QStringLiteral("dots"));
    layer.setType(QStringLiteral("circle"));
    layer.setProperty("source", QStringLiteral("points"));
    controller.addStyleParameter(&source);
    controller.addStyleParameter(&layer);
    // Starts the counts below from an empty queue, with both parameters already in the style.
    controller.applyPendingChanges(map);
    ASSERT_TRUE(map.layerExists("dots"));

    for (int step = 0; step < 1000; ++step) {
        source.m_data = QStringLiteral(R"({"type":"Point","coordinates":[%1,2]})").arg(step % 90);
        source.updateNotify();
    }
    EXPECT_EQ(pending(), 1u);
    source.updateNotify();
    source.updateNotify();
    // Each layer update is queued on its own, so two of them on top of the single source change
    // make 3.
    layer.updateNotify();
    layer.updateNotify();
    EXPECT_EQ(pending(), 3u);

    // After a removal the source's changes queue after it.
    controller.removeStyleParameter(&source);
    controller.addStyleParameter(&source);
    // The removal and the new add bring the 3 changes to 5, and this update makes 6: it neither
    // returns to the place before the removal nor merges with the queued add.
    source.updateNotify();
    EXPECT_EQ(pending(), 6u);
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.sourceExists("points"));
    EXPECT_TRUE(map.layerExists("dots"));
}

// A layer the style refuses (here one that a raster source cannot feed) threw out of the scene-graph
// update and ended the program; the refusal is reported and the rest of the queue still applies.
TEST_F(ControllerTest, AChangeTheStyleRefusesIsReportedAndTheQueueGoesOn) {
    map.setStyleJson(R"({"version": 8, "sources": {"photo": {"type": "raster", "tiles": ["file:///nowhere/{z}.png"]}},
        "layers": []})");
    ASSERT_TRUE(vdr::test::waitFor([&] { return controller.styleReady(); }));
    LayerParameter wrong;
    wrong.setStyleId(QStringLiteral("shade"));
    wrong.setType(QStringLiteral("fill"));
    wrong.setProperty("source", QStringLiteral("photo"));
    // The refused layer must be queued ahead of lake. In the other order, lake's layer would show
    // nothing about the queue going on after a refusal.
    controller.addStyleParameter(&wrong);
    controller.addMapItem(lake);
    ASSERT_GT(pending(), 2u);

    vdr::test::LogCapture log;
    EXPECT_NO_THROW(controller.applyPendingChanges(map));
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(map.layerExists("shade"));
    EXPECT_TRUE(log.contains("not compatible with source 'photo'")) << log.text();
    EXPECT_TRUE(map.layerExists("QtLocation-lake")) << "the changes after the refused one apply";
}

// Items declared before their geometry is bound (no corners, no centre, no path yet) reach the map
// with it; once the geometry comes, the items are drawn.
TEST_F(ControllerTest, ItemsWithoutGeometryYetWaitForIt) {
    loadStyle();
    FakeLocationItem corners, centre, path, point;
    corners.objectName = QStringLiteral("corners");
    corners.geoShape = QGeoRectangle();
    centre.objectName = QStringLiteral("centre");
    centre.kindValue = LocationItem::Circle;
    centre.geoShape = QGeoCircle();
    path.objectName = QStringLiteral("path");
    path.kindValue = LocationItem::Polygon;
    path.geoShape = QGeoPolygon();
    point.objectName = QStringLiteral("point");
    point.kindValue = LocationItem::Polyline;
    // A single coordinate is a valid path but not yet a line, so this case differs from the three
    // empty shapes above.
    point.geoShape = QGeoPath({QGeoCoordinate(1, 1)});
    const std::vector<FakeLocationItem*> items{&corners, &centre, &path, &point};
    for (const FakeLocationItem* item : items) {
        controller.addMapItem(*item);
    }
    EXPECT_NO_THROW(controller.applyPendingChanges(map));
    EXPECT_EQ(pending(), 0u);

    corners.geoShape = QGeoRectangle(QGeoCoordinate(10, 0), QGeoCoordinate(0, 10));
    centre.geoShape = QGeoCircle(QGeoCoordinate(5, 5), 1000);
    path.geoShape = QGeoPolygon({QGeoCoordinate(0, 0), QGeoCoordinate(0, 1), QGeoCoordinate(1, 1)});
    point.geoShape = QGeoPath({QGeoCoordinate(1, 1), QGeoCoordinate(2, 2)});
    for (const FakeLocationItem* item : items) {
        // Only the geometry is reported; the items are not added a second time. The earlier add
        // and this one change must therefore be enough for both source and layer to exist.
        controller.itemGeometryChanged(*item);
    }
    EXPECT_NO_THROW(controller.applyPendingChanges(map));
    for (const FakeLocationItem* item : items) {
        EXPECT_TRUE(map.sourceExists(featureIdForItem(*item))) << item->objectName.toStdString();
        EXPECT_TRUE(map.layerExists(featureIdForItem(*item))) << item->objectName.toStdString();
    }
}

// While a style loads (its load has started, it is not ready), a parameter added was never queued
// and waited for a load that might never come; one removed kept the add that the load's start had
// queued, and so appeared once the style was ready. Both now reach the style when it is ready.
TEST_F(ControllerTest, ParametersAddedOrRemovedWhileTheStyleLoadsReachItWhenReady) {
    loadStyle();
    GeoJsonSource kept(QStringLiteral("kept"));
    GeoJsonSource dropped(QStringLiteral("dropped"));
    controller.addStyleParameter(&dropped);
    controller.applyPendingChanges(map);
    ASSERT_TRUE(map.sourceExists("dropped"));

    // A new style starts loading (a new map type, say): the listed parameter is queued again.
    controller.onMapChanged(Map::MapChangeWillStartLoadingMap);
    ASSERT_FALSE(controller.styleReady());
    controller.addStyleParameter(&kept);
    // The load start has queued an add for this parameter, so its removal has to be queued behind
    // that add to win. The map never really reloads here and still holds the source from the first
    // apply, so the check below sees a true removal.
    controller.removeStyleParameter(&dropped);
    // Readiness comes with the loaded style already, without waiting for the whole map to finish.
    controller.onMapChanged(Map::MapChangeDidFinishLoadingStyle);
    controller.applyPendingChanges(map);
    EXPECT_TRUE(map.sourceExists("kept")) << "added while the style loaded";
    EXPECT_FALSE(map.sourceExists("dropped")) << "removed while the style loaded";
    EXPECT_EQ(controller.styleParameters(), QList<StyleParameter*>{&kept});

    // Another load start queues each listed parameter once, whatever was queued before it.
    controller.onMapChanged(Map::MapChangeWillStartLoadingMap);
    controller.addStyleParameter(&dropped);
    // One add for kept and one for dropped are expected to be waiting at this point. The load
    // start drops the queue and lists both again, which gives 2 and not 4.
    controller.onMapChanged(Map::MapChangeWillStartLoadingMap);
    EXPECT_EQ(pending(), 2u);
}
