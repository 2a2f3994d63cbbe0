/*
 * Glue between Qt Location's private map classes and LocationMapController. Calls from Qt arrive
 * at the private part (items, camera, viewport, visible area) or at the public map (painting,
 * settings, style parameters), and both pass them to the one controller held in the private part.
 * The controller gets host state back through overrides such as camera() and forEachMapItem().
 * Item changes take another path: addMapItem() connects an item's signals to slots on the map,
 * which wrap the item in a QtLocationItem for the controller. The map must be attached before
 * items are added, as it receives those connections.
 */
#include "qgeomap_veldra.hpp"

#include "qgeomap_veldra_data.hpp"
#include "qt_location_item.hpp"

#include <QVeldra/style_parameter.hpp>

#include <QtLocation/private/qdeclarativecirclemapitem_p.h>
#include <QtLocation/private/qdeclarativegeomap_p.h>
#include <QtLocation/private/qdeclarativegeomapitembase_p.h>
#include <QtLocation/private/qdeclarativepolygonmapitem_p.h>
#include <QtLocation/private/qdeclarativepolylinemapitem_p.h>
#include <QtLocation/private/qdeclarativerectanglemapitem_p.h>
#include <QtLocation/private/qgeocameradata_p.h>
#include <QtLocation/private/qgeomaptype_p.h>
#include <QtLocation/private/qgeoprojection_p.h>

#include <QVeldra/location_map_binding.hpp>

namespace QVeldra {

namespace {

// A style attached to a host map item finds our map through this.
[[maybe_unused]] const bool resolverRegistered = [] {
    // The lookup has several outcomes the caller can tell apart. An object that is not a
    // QDeclarativeGeoMap leaves it at its defaults, a map item whose map is not there yet sets
    // only isMapItem, and a map made by another plugin sets hasMap but no controller.
    addLocationMapResolver([](QObject* object) {
        LocationMapLookup lookup;
        if (auto* item = qobject_cast<QDeclarativeGeoMap*>(object)) {
            lookup.isMapItem = true;
            QGeoMap* map = item->map();
            lookup.hasMap = map != nullptr;
            if (auto* ours = qobject_cast<QGeoMapVeldra*>(map)) {
                lookup.controller = &ours->controller();
            }
        }
        return lookup;
    });
    // The value carries nothing; initialising the constant is what runs the registration, once,
    // with the other statics.
    return true;
}();

}  // namespace

// The host's private part owns the projection, as the host's map owns its private part.
QGeoMapVeldraData::QGeoMapVeldraData(QGeoMappingManagerEngine* engine)
    : QGeoMapPrivate(engine, new QGeoProjectionWebMercator), controller(*this) {}

// Members go before bases, so the controller is destroyed while the QGeoMapPrivate state it reads
// still exists.
QGeoMapVeldraData::~QGeoMapVeldraData() = default;

// Called from the body of the map's constructor. The private part is created as an argument to the
// map's base class, before the map itself is ready, so the pointer comes in a second step.
void QGeoMapVeldraData::attach(QGeoMapVeldra* map_) {
    map = map_;
}

QGeoMap::ItemTypes QGeoMapVeldraData::supportedMapItemTypes() const {
    return QGeoMap::MapRectangle | QGeoMap::MapCircle | QGeoMap::MapPolyline | QGeoMap::MapPolygon;
}

// Connects the item's change signals and then hands the item to the controller. The slots sort the
// changes: the item's own properties, its border or line, its geometry, and changes that are only
// reported as unsupported. The static casts rely on itemType() matching the item's class.
void QGeoMapVeldraData::addMapItem(QDeclarativeGeoMapItemBase* item) {
    using Owner = QGeoMapVeldra;
    switch (item->itemType()) {
        // These types are neither connected nor passed on, and removeMapItem() returns early for
        // them too.
        case QGeoMap::NoItem:
        case QGeoMap::MapQuickItem:
        case QGeoMap::CustomMapItem:
            return;
        case QGeoMap::MapRectangle: {
            auto* rectangle = static_cast<QDeclarativeRectangleMapItem*>(item);
            QObject::connect(rectangle, &QQuickItem::visibleChanged, map, &Owner::onMapItemPropertyChanged);
            QObject::connect(rectangle, &QDeclarativeGeoMapItemBase::mapItemOpacityChanged, map,
                             &Owner::onMapItemPropertyChanged);
            QObject::connect(rectangle, &QDeclarativeRectangleMapItem::colorChanged, map,
                             &Owner::onMapItemPropertyChanged);
            QObject::connect(rectangle, &QDeclarativeRectangleMapItem::topLeftChanged, map,
                             &Owner::onMapItemGeometryChanged);
            QObject::connect(rectangle, &QDeclarativeRectangleMapItem::bottomRightChanged, map,
                             &Owner::onMapItemGeometryChanged);
            // The border object emits this signal, not the rectangle, so it needs the slot that
            // looks at the sender's parent. onMapItemPropertyChanged() would fail to cast the
            // border to an item and drop the change.
            QObject::connect(rectangle->border(), &QDeclarativeMapLineProperties::colorChanged, map,
                             &Owner::onMapItemSubPropertyChanged);
            // Border width goes to a slot that passes no item on, so a change from 1 to 5 does not
            // reach the controller as an item update.
            QObject::connect(rectangle->border(), &QDeclarativeMapLineProperties::widthChanged, map,
                             &Owner::onMapItemUnsupportedPropertyChanged);
            break;
        }
        case QGeoMap::MapCircle: {
            auto* circle = static_cast<QDeclarativeCircleMapItem*>(item);
            QObject::connect(circle, &QQuickItem::visibleChanged, map, &Owner::onMapItemPropertyChanged);
            QObject::connect(circle, &QDeclarativeGeoMapItemBase::mapItemOpacityChanged, map,
                             &Owner::onMapItemPropertyChanged);
            QObject::connect(circle, &QDeclarativeCircleMapItem::colorChanged, map, &Owner::onMapItemPropertyChanged);
            // Centre and radius both define the circle's shape, so both count as geometry and not
            // as properties.
            QObject::connect(circle, &QDeclarativeCircleMapItem::centerChanged, map, &Owner::onMapItemGeometryChanged);
            QObject::connect(circle, &QDeclarativeCircleMapItem::radiusChanged, map, &Owner::onMapItemGeometryChanged);
            QObject::connect(circle->border(), &QDeclarativeMapLineProperties::colorChanged, map,
                             &Owner::onMapItemSubPropertyChanged);
            QObject::connect(circle->border(), &QDeclarativeMapLineProperties::widthChanged, map,
                             &Owner::onMapItemUnsupportedPropertyChanged);
            break;
        }
        case QGeoMap::MapPolyline: {
            auto* polyline = static_cast<QDeclarativePolylineMapItem*>(item);
            QObject::connect(polyline, &QQuickItem::visibleChanged, map, &Owner::onMapItemPropertyChanged);
            QObject::connect(polyline, &QDeclarativeGeoMapItemBase::mapItemOpacityChanged, map,
                             &Owner::onMapItemPropertyChanged);
            QObject::connect(polyline, &QDeclarativePolylineMapItem::pathChanged, map,
                             &Owner::onMapItemGeometryChanged);
            QObject::connect(polyline->line(), &QDeclarativeMapLineProperties::colorChanged, map,
                             &Owner::onMapItemSubPropertyChanged);
            // Width is a handled change here, unlike the border width of the three filled shapes.
            QObject::connect(polyline->line(), &QDeclarativeMapLineProperties::widthChanged, map,
                             &Owner::onMapItemSubPropertyChanged);
            break;
        }
        case QGeoMap::MapPolygon: {
            auto* polygon = static_cast<QDeclarativePolygonMapItem*>(item);
            QObject::connect(polygon, &QQuickItem::visibleChanged, map, &Owner::onMapItemPropertyChanged);
            QObject::connect(polygon, &QDeclarativeGeoMapItemBase::mapItemOpacityChanged, map,
                             &Owner::onMapItemPropertyChanged);
            QObject::connect(polygon, &QDeclarativePolygonMapItem::colorChanged, map, &Owner::onMapItemPropertyChanged);
            QObject::connect(polygon, &QDeclarativePolygonMapItem::pathChanged, map, &Owner::onMapItemGeometryChanged);
            QObject::connect(polygon->border(), &QDeclarativeMapLineProperties::colorChanged, map,
                             &Owner::onMapItemSubPropertyChanged);
            QObject::connect(polygon->border(), &QDeclarativeMapLineProperties::widthChanged, map,
                             &Owner::onMapItemUnsupportedPropertyChanged);
            break;
        }
        default:
            // The feature builder reports the type.
            QObject::connect(item, &QDeclarativeGeoMapItemBase::mapItemOpacityChanged, map,
                             &Owner::onMapItemPropertyChanged);
            break;
    }
    controller.addMapItem(QtLocationItem(item));
}

// Undoes addMapItem(): finds the border or line object, cuts both senders off from the map and
// then tells the controller.
void QGeoMapVeldraData::removeMapItem(QDeclarativeGeoMapItemBase* item) {
    QObject* line = nullptr;
    switch (item->itemType()) {
        case QGeoMap::MapRectangle:
            line = static_cast<QDeclarativeRectangleMapItem*>(item)->border();
            break;
        case QGeoMap::MapCircle:
            line = static_cast<QDeclarativeCircleMapItem*>(item)->border();
            break;
        case QGeoMap::MapPolyline:
            line = static_cast<QDeclarativePolylineMapItem*>(item)->line();
            break;
        case QGeoMap::MapPolygon:
            line = static_cast<QDeclarativePolygonMapItem*>(item)->border();
            break;
        default:
            return;
    }
    // Null for signal and slot matches every connection from this sender to the map, so a signal
    // newly connected in addMapItem() needs no change here. The line object is a sender of its
    // own; disconnecting the item alone would leave its signals connected.
    QObject::disconnect(line, nullptr, map, nullptr);
    QObject::disconnect(item, nullptr, map, nullptr);
    controller.removeMapItem(QtLocationItem(item));
}

// The argument is not passed on. The controller gets the size from viewportSize(), which relies on
// Qt having stored it in m_viewportSize before this call; the camera and map type calls below work
// the same way.
void QGeoMapVeldraData::changeViewportSize(const QSize&) {
    controller.changeViewportSize();
}

void QGeoMapVeldraData::changeCameraData(const QGeoCameraData&) {
    controller.changeCameraData();
}

void QGeoMapVeldraData::changeActiveMapType(const QGeoMapType&) {
    controller.changeActiveMapType();
}

// The area is kept by the controller and not here, which is why visibleArea() asks it too.
void QGeoMapVeldraData::setVisibleArea(const QRectF& area) {
    controller.setVisibleArea(area);
}

QRectF QGeoMapVeldraData::visibleArea() const {
    return controller.visibleArea();
}

QSize QGeoMapVeldraData::viewportSize() const {
    return m_viewportSize;
}

// Copies four values from the host's camera; its roll and field of view are not carried over.
LocationCamera QGeoMapVeldraData::camera() const {
    LocationCamera camera;
    camera.center = m_cameraData.center();
    camera.zoom = m_cameraData.zoomLevel();
    camera.bearing = m_cameraData.bearing();
    camera.tilt = m_cameraData.tilt();
    return camera;
}

QVariantMap QGeoMapVeldraData::activeMapTypeMetadata() const {
    return m_activeMapType.metadata();
}

void QGeoMapVeldraData::forEachMapItem(const std::function<void(const LocationItem&)>& visit) const {
    for (const auto& entry : m_mapItems) {
        // An entry can read as null, and is then skipped.
        if (const QDeclarativeGeoMapItemBase* item = entry) {
            // The wrapper lives only for this call, so a visitor must not keep a reference to it.
            visit(QtLocationItem(item));
        }
    }
}

// Offers Qt's own clamping to the controller. The call must stay qualified, or it would find this
// method again and recurse without end.
QRectF QGeoMapVeldraData::clampVisibleArea(const QRectF& area) const {
    return QGeoMapPrivate::clampVisibleArea(area);
}

// Writes to the projection directly. Going through setVisibleArea() would lead back into the
// controller.
void QGeoMapVeldraData::setProjectionVisibleArea(const QRectF& area) {
    m_geoProjection->setVisibleArea(area);
}

// Emits the map's signal that its scene graph node needs an update; before attach() there is no
// map to emit it.
void QGeoMapVeldraData::nodeChanged() {
    if (map) {
        map->sgNodeChanged();
    }
}

QGeoMapVeldra::QGeoMapVeldra(QGeoMappingManagerEngine* engine, QObject* parent)
    : QGeoMap(*new QGeoMapVeldraData(engine), parent) {
    data()->attach(this);
}

QGeoMapVeldra::~QGeoMapVeldra() = default;

// The cast needs no check, as the only constructor always gives the base a QGeoMapVeldraData.
QGeoMapVeldraData* QGeoMapVeldra::data() const {
    return static_cast<QGeoMapVeldraData*>(d_ptr.data());
}

LocationMapController& QGeoMapVeldra::controller() {
    return data()->controller;
}

// createMap() calls this and setMapItemsBefore() before the host receives the map, so both are in
// place before the first item or paint.
void QGeoMapVeldra::setSettings(const Settings& settings) {
    controller().setSettings(settings);
}

void QGeoMapVeldra::setMapItemsBefore(const QString& before) {
    controller().setMapItemsBefore(before);
}

void QGeoMapVeldra::addStyleParameter(StyleParameter* parameter) {
    controller().addStyleParameter(parameter);
}

void QGeoMapVeldra::removeStyleParameter(StyleParameter* parameter) {
    controller().removeStyleParameter(parameter);
}

void QGeoMapVeldra::clearStyleParameters() {
    controller().clearStyleParameters();
}

QGeoMap::Capabilities QGeoMapVeldra::capabilities() const {
    return SupportsVisibleRegion | SupportsSetBearing | SupportsAnchoringCoordinate | SupportsVisibleArea;
}

// Called while the map item updates its paint node, which with Qt's threaded render loop happens
// on the render thread while the GUI thread is blocked.
QSGNode* QGeoMapVeldra::updateSceneGraph(QSGNode* node, QQuickWindow* window) {
    return controller().updateSceneGraph(node, window);
}

void QGeoMapVeldra::onMapChanged(Map::MapChange change) {
    controller().onMapChanged(change);
}

// sender() is set only while a signal is running the slot. In a direct call it is null, the cast
// gives null and nothing happens.
void QGeoMapVeldra::onMapItemPropertyChanged() {
    if (auto* item = qobject_cast<QDeclarativeGeoMapItemBase*>(sender())) {
        controller().itemPropertyChanged(QtLocationItem(item));
    }
}

// When a polyline's width changes, for example, the sender is its line object and the parent is
// the polyline to report. Without a sender the cast gets null and the change is ignored.
void QGeoMapVeldra::onMapItemSubPropertyChanged() {
    // The sender is the item's border or line object.
    if (auto* item = qobject_cast<QDeclarativeGeoMapItemBase*>(sender() ? sender()->parent() : nullptr)) {
        controller().itemSubPropertyChanged(QtLocationItem(item));
    }
}

void QGeoMapVeldra::onMapItemUnsupportedPropertyChanged() {
    controller().itemUnsupportedPropertyChanged();
}

void QGeoMapVeldra::onMapItemGeometryChanged() {
    if (auto* item = qobject_cast<QDeclarativeGeoMapItemBase*>(sender())) {
        controller().itemGeometryChanged(QtLocationItem(item));
    }
}

// The parameter comes as the signal's argument, so unlike the item slots this one does not depend
// on sender().
void QGeoMapVeldra::onStyleParameterUpdated(StyleParameter* parameter) {
    controller().onStyleParameterUpdated(parameter);
}

}  // namespace QVeldra
