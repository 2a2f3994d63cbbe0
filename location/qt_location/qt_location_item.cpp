/*
 * Answers the item interface by asking the wrapped declarative item. Values common to all items
 * come from its base class, while fill colour and line need trial casts to the concrete shape
 * classes. Nothing is cached, so each call gives the item's present state and the item must
 * outlive the wrapper.
 */
#include "qt_location_item.hpp"

#include <QtLocation/private/qdeclarativecirclemapitem_p.h>
#include <QtLocation/private/qdeclarativegeomapitembase_p.h>
#include <QtLocation/private/qdeclarativepolygonmapitem_p.h>
#include <QtLocation/private/qdeclarativepolylinemapitem_p.h>
#include <QtLocation/private/qdeclarativerectanglemapitem_p.h>

namespace QVeldra {

namespace {

// Rectangles, circles and polygons carry a border; polylines a line.
const QDeclarativeMapLineProperties* lineOf(const QDeclarativeGeoMapItemBase* item) {
    // border() and line() are not const members, hence the const casts; the result goes out as a
    // pointer to const.
    if (auto* rectangle = qobject_cast<const QDeclarativeRectangleMapItem*>(item)) {
        return const_cast<QDeclarativeRectangleMapItem*>(rectangle)->border();
    }
    if (auto* circle = qobject_cast<const QDeclarativeCircleMapItem*>(item)) {
        return const_cast<QDeclarativeCircleMapItem*>(circle)->border();
    }
    if (auto* polygon = qobject_cast<const QDeclarativePolygonMapItem*>(item)) {
        return const_cast<QDeclarativePolygonMapItem*>(polygon)->border();
    }
    if (auto* polyline = qobject_cast<const QDeclarativePolylineMapItem*>(item)) {
        return const_cast<QDeclarativePolylineMapItem*>(polyline)->line();
    }
    return nullptr;
}

}  // namespace

int QtLocationItem::kind() const {
    return static_cast<int>(item->itemType());
}

QString QtLocationItem::name() const {
    return item->objectName();
}

// Serves as an identity: two wrappers around the same item give the same number.
quintptr QtLocationItem::address() const {
    return reinterpret_cast<quintptr>(item);
}

// For a QQuickItem this is the effective visibility, so an item under a hidden parent reads as not
// visible.
bool QtLocationItem::isVisible() const {
    return item->isVisible();
}

double QtLocationItem::opacity() const {
    return item->mapItemOpacity();
}

QColor QtLocationItem::color() const {
    if (auto* rectangle = qobject_cast<const QDeclarativeRectangleMapItem*>(item)) {
        return rectangle->color();
    }
    if (auto* circle = qobject_cast<const QDeclarativeCircleMapItem*>(item)) {
        return circle->color();
    }
    if (auto* polygon = qobject_cast<const QDeclarativePolygonMapItem*>(item)) {
        return polygon->color();
    }
    // A polyline ends up here with an invalid colour, as it has no fill; its colour comes from
    // lineColor().
    return {};
}

QColor QtLocationItem::lineColor() const {
    const QDeclarativeMapLineProperties* line = lineOf(item);
    return line ? line->color() : QColor();
}

double QtLocationItem::lineWidth() const {
    const QDeclarativeMapLineProperties* line = lineOf(item);
    return line ? line->width() : 0.0;
}

QGeoShape QtLocationItem::shape() const {
    return item->geoShape();
}

}  // namespace QVeldra
