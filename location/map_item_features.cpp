/*
 * Turns map items into style features and their layout and paint properties. featureFromItem()
 * picks a builder by item kind, and the builders make rings or lines of latitude and longitude
 * pairs under the id from featureIdForItem(), which the controller's property changes use as well.
 * Shapes that cross the antimeridian are written with longitudes outside -180 to 180, so that
 * neighbouring points stay close and an edge does not run the long way round the world.
 */
#include <QVeldra/map_item_features.hpp>

#include <QVeldra/location_item.hpp>

#include <QDebug>
#include <QGeoCircle>
#include <QGeoPath>
#include <QGeoPolygon>
#include <QGeoRectangle>

#include <cmath>

namespace QVeldra {

namespace {

Coordinate point(const QGeoCoordinate& coordinate, double longitudeShift = 0.0) {
    return {coordinate.latitude(), coordinate.longitude() + longitudeShift};
}

// Points that jump more than half the world from the previous one are moved a
// full turn back toward it.
CoordinateList continuousLine(const QList<QGeoCoordinate>& path, bool crossesAntimeridian) {
    CoordinateList line;
    // One more than the path, for the closing point ringFromPath() may add.
    line.reserve(path.size() + 1);
    for (const QGeoCoordinate& coordinate : path) {
        const double longitude = coordinate.longitude();
        // The comparison is with the previous point as already moved: 170, -170, 175 becomes 170,
        // 190, 175. Going the other way, -170, 170 becomes -170, -190.
        if (crossesAntimeridian && !line.isEmpty() && std::abs(longitude - line.last().second) > 180.0) {
            line.append(point(coordinate, longitude >= 0.0 ? -360.0 : 360.0));
        } else {
            line.append(point(coordinate));
        }
    }
    return line;
}

Feature shapeFeature(const LocationItem& item, Feature::Type type, CoordinateListSet set) {
    return Feature(type, CoordinateListSets{std::move(set)}, QVariantMap(), featureIdForItem(item));
}

bool filled(int kind) {
    return kind == LocationItem::Rectangle || kind == LocationItem::Circle || kind == LocationItem::Polygon;
}

}  // namespace

// A name wins over the address, so named items need distinct names to get distinct ids.
QString featureIdForItem(const LocationItem& item) {
    const QString name = item.name();
    return QStringLiteral("QtLocation-") + (name.isEmpty() ? QString::number(item.address()) : name);
}

// True when the left edge has the greater longitude: 170 to -170 crosses, -170 to 170 does not.
bool crossesAntimeridian(const QGeoRectangle& rectangle) {
    return rectangle.topLeft().longitude() > rectangle.bottomRight().longitude();
}

// Closes the ring by repeating its first point unless the path already ends there; an empty path
// stays empty.
CoordinateList ringFromPath(const QList<QGeoCoordinate>& path, bool crossesAntimeridian) {
    CoordinateList ring = continuousLine(path, crossesAntimeridian);
    if (!ring.isEmpty() && ring.first() != ring.last()) {
        ring.append(ring.first());
    }
    return ring;
}

// Goes clockwise from north in equal steps: 4 steps give azimuths 0, 90, 180 and 270. The outline
// is left open for the caller to close, and is empty when steps is zero or less.
CoordinateList circleOutline(const QGeoCoordinate& center, double radius, int steps) {
    CoordinateList outline;
    if (steps <= 0) {
        return outline;
    }
    outline.reserve(steps);
    for (int i = 0; i < steps; ++i) {
        const QGeoCoordinate at = center.atDistanceAndAzimuth(radius, 360.0 * i / steps);
        double longitude = at.longitude();
        // Keep every point within half a turn of the centre rather than in -180..180.
        if (longitude - center.longitude() > 180.0) {
            longitude -= 360.0;
        } else if (longitude - center.longitude() < -180.0) {
            // For a centre at 179 and a point at -179 the difference is -358, so the point becomes
            // 181.
            longitude += 360.0;
        }
        outline.append({at.latitude(), longitude});
    }
    return outline;
}

Feature rectangleFeature(const LocationItem& item) {
    const QGeoRectangle rectangle(item.shape());
    // The right edge moves a full turn: 170 to -170 is drawn from 170 to 190.
    const double shift = crossesAntimeridian(rectangle) ? 360.0 : 0.0;
    const CoordinateList ring{point(rectangle.bottomLeft()), point(rectangle.bottomRight(), shift),
                              point(rectangle.topRight(), shift), point(rectangle.topLeft()),
                              point(rectangle.bottomLeft())};
    return shapeFeature(item, Feature::PolygonType, {ring});
}

Feature circleFeature(const LocationItem& item) {
    const QGeoCircle circle(item.shape());
    CoordinateList ring = circleOutline(circle.center(), circle.radius());
    if (!ring.isEmpty()) {
        // circleOutline() leaves the ring open, and a polygon ring must end where it starts.
        ring.append(ring.first());
    }
    return shapeFeature(item, Feature::PolygonType, {ring});
}

Feature polylineFeature(const LocationItem& item) {
    const QGeoPath path(item.shape());
    return shapeFeature(item, Feature::LineStringType,
                        {continuousLine(path.path(), crossesAntimeridian(path.boundingGeoRectangle()))});
}

Feature polygonFeature(const LocationItem& item) {
    const QGeoPolygon polygon(item.shape());
    const bool crosses = crossesAntimeridian(polygon.boundingGeoRectangle());
    // The perimeter must be the first ring; the ones after it are read as holes.
    CoordinateListSet rings{ringFromPath(polygon.perimeter(), crosses)};
    for (qsizetype i = 0; i < polygon.holesCount(); ++i) {
        rings.append(ringFromPath(polygon.holePath(i), crosses));
    }
    return shapeFeature(item, Feature::PolygonType, rings);
}

Feature featureFromItem(const LocationItem& item) {
    switch (item.kind()) {
        case LocationItem::Rectangle:
            return rectangleFeature(item);
        case LocationItem::Circle:
            return circleFeature(item);
        case LocationItem::Polyline:
            return polylineFeature(item);
        case LocationItem::Polygon:
            return polygonFeature(item);
        default:
            // The controller lets unknown kinds through to here, so they end as this warning and
            // an empty feature.
            qWarning().nospace() << "Unsupported QGeoMap item type: " << item.kind();
            return Feature();
    }
}

// Visibility is given whatever the kind, even one paintPropertiesForItem() has no entries for;
// caps and joins apply only to lines.
std::vector<FeatureProperty> layoutPropertiesForItem(const LocationItem& item) {
    std::vector<FeatureProperty> properties;
    if (item.kind() == LocationItem::Polyline) {
        properties.emplace_back(FeatureProperty::LayoutProperty, QStringLiteral("line-cap"), QStringLiteral("square"));
        properties.emplace_back(FeatureProperty::LayoutProperty, QStringLiteral("line-join"), QStringLiteral("bevel"));
    }
    properties.emplace_back(FeatureProperty::LayoutProperty, QStringLiteral("visibility"),
                            item.isVisible() ? QStringLiteral("visible") : QStringLiteral("none"));
    return properties;
}

std::vector<FeatureProperty> paintPropertiesForItem(const LocationItem& item) {
    std::vector<FeatureProperty> properties;
    // The colours keep their alpha, which the style applies; the opacity entries carry the item's
    // own opacity only, or a translucent colour would count its alpha twice (and a transparent fill
    // would take its border with it).
    if (filled(item.kind())) {
        // An item opacity of 0.8 with a colour alpha of 0.5 goes out as those two numbers and
        // draws at 0.4; an opacity of 0.4 here would draw at 0.2.
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("fill-opacity"), item.opacity());
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("fill-color"), item.color());
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("fill-outline-color"), item.lineColor());
    } else if (item.kind() == LocationItem::Polyline) {
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("line-opacity"), item.opacity());
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("line-color"), item.lineColor());
        properties.emplace_back(FeatureProperty::PaintProperty, QStringLiteral("line-width"), item.lineWidth());
    } else {
        qWarning().nospace() << "Unsupported QGeoMap item type: " << item.kind();
    }
    return properties;
}

// Layout entries come first, then paint; queueProperties() tells them apart by type, not by
// position.
std::vector<FeatureProperty> propertiesForItem(const LocationItem& item) {
    std::vector<FeatureProperty> properties = layoutPropertiesForItem(item);
    std::vector<FeatureProperty> paint = paintPropertiesForItem(item);
    properties.insert(properties.end(), std::make_move_iterator(paint.begin()), std::make_move_iterator(paint.end()));
    return properties;
}

}  // namespace QVeldra
