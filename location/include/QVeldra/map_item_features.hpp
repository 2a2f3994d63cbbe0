#pragma once

#include <QVeldra/location_export.hpp>
#include <QVeldra/style_change.hpp>
#include <QVeldra/types.hpp>

#include <QGeoCoordinate>
#include <QList>
#include <QString>

#include <vector>

class QGeoRectangle;

namespace QVeldra {

class LocationItem;

// The steps of a circle's outline: enough to look round at every zoom.
constexpr int circleOutlineSteps = 128;

// "QtLocation-" plus the item's name, or its address when it has none. Names
// both the item's source and its layer.
Q_VELDRA_LOCATION_EXPORT QString featureIdForItem(const LocationItem& item);

Q_VELDRA_LOCATION_EXPORT Feature featureFromItem(const LocationItem& item);
Q_VELDRA_LOCATION_EXPORT std::vector<FeatureProperty> layoutPropertiesForItem(const LocationItem& item);
Q_VELDRA_LOCATION_EXPORT std::vector<FeatureProperty> paintPropertiesForItem(const LocationItem& item);
// Layout entries, then paint entries.
Q_VELDRA_LOCATION_EXPORT std::vector<FeatureProperty> propertiesForItem(const LocationItem& item);

// A rectangle whose west edge lies east of its east edge spans the antimeridian.
Q_VELDRA_LOCATION_EXPORT bool crossesAntimeridian(const QGeoRectangle& rectangle);
// Closed ring; across the antimeridian, points that jump more than half the
// world are shifted by a full turn so the ring stays continuous.
Q_VELDRA_LOCATION_EXPORT CoordinateList ringFromPath(const QList<QGeoCoordinate>& path, bool crossesAntimeridian);
// Points at `radius` metres from `center` on the sphere, at bearings
// 360 / steps degrees apart from north, clockwise. Longitudes continue past
// ±180 instead of wrapping, so an outline across the antimeridian stays continuous.
Q_VELDRA_LOCATION_EXPORT CoordinateList circleOutline(const QGeoCoordinate& center, double radius,
                                                      int steps = circleOutlineSteps);

Q_VELDRA_LOCATION_EXPORT Feature rectangleFeature(const LocationItem& item);
Q_VELDRA_LOCATION_EXPORT Feature circleFeature(const LocationItem& item);
Q_VELDRA_LOCATION_EXPORT Feature polylineFeature(const LocationItem& item);
Q_VELDRA_LOCATION_EXPORT Feature polygonFeature(const LocationItem& item);

}  // namespace QVeldra
