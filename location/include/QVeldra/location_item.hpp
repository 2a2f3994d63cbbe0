#pragma once

#include <QVeldra/location_export.hpp>

#include <QColor>
#include <QGeoShape>
#include <QString>

namespace QVeldra {

// What the integration reads of one map item of the host's location map: the
// adapters present the host's items through it, tests present fakes.
class Q_VELDRA_LOCATION_EXPORT LocationItem {
public:
    // The host's item type numbers: shapes are flags, quick and custom items are not drawn by us.
    enum Kind : int {
        NoKind = 0,
        Rectangle = 1,
        Circle = 2,
        Polyline = 4,
        Polygon = 8,
        QuickItem = 16,
        CustomItem = 0x8000,
    };

    virtual ~LocationItem();

    virtual int kind() const = 0;
    // The item's object name; empty when the host gave it none.
    virtual QString name() const = 0;
    // Stable for the item's lifetime and unique among live items.
    virtual quintptr address() const = 0;
    virtual bool isVisible() const = 0;
    // The item's own opacity, 0..1, apart from its colours' alpha.
    virtual double opacity() const = 0;
    // Fill colour of rectangles, circles and polygons.
    virtual QColor color() const = 0;
    // Border colour of filled items, line colour of polylines.
    virtual QColor lineColor() const = 0;
    virtual double lineWidth() const = 0;
    // A QGeoRectangle, QGeoCircle, QGeoPath or QGeoPolygon by kind.
    virtual QGeoShape shape() const = 0;
};

}  // namespace QVeldra
