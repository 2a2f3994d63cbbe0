#pragma once

#include <QVeldra/types.hpp>

#include <vdr/util/feature.hpp>
#include <vdr/util/geo_json.hpp>
#include <vdr/util/geometry.hpp>
#include <vdr/util/size.hpp>

#include <QColor>
#include <QSize>
#include <QVariant>

#include <string>

// Between the Qt values of the public API and the engine's values.
namespace QVeldra {

vdr::LineString<double> coordinatesToLineString(const CoordinateList& coordinates);
vdr::MultiLineString<double> coordinateListSetToMultiLineString(const CoordinateListSet& lists);
vdr::Polygon<double> coordinateListSetToPolygon(const CoordinateListSet& rings);
vdr::MultiPolygon<double> coordinateListSetsToMultiPolygon(const CoordinateListSets& polygons);

vdr::FeatureValue variantToFeatureValue(const QVariant& value);

// Throws std::runtime_error "Unsupported feature type" for an unknown type.
vdr::GeoFeature featureToGeoJson(const Feature& feature);
vdr::GeoFeatureCollection featureListToCollection(const QList<Feature>& features);
vdr::GeoFeatureCollection featureListToCollection(const std::list<Feature>& features);

// "rgba(r,g,b,a)" with the alpha printed with six decimals, whatever the locale;
// empty for an invalid colour.
std::string colorToRgbaString(const QColor& color);

QVariant valueToVariant(const vdr::FeatureValue& value);

// Milliseconds of the API into the engine's nanoseconds; durations beyond the
// engine clock's range stop at its bounds.
std::int64_t millisecondsToNanoseconds(qint64 milliseconds);

// A negative side (a default QSize is -1 by -1) has no area: it becomes 0,
// which the engine refuses, rather than four billion pixels.
vdr::Size sizeToEngine(const QSize& size);

}  // namespace QVeldra

#include <vdr/map/annotation.hpp>

#include <optional>

namespace QVeldra {

vdr::ShapeAnnotationGeometry annotationGeometry(const ShapeGeometry& geometry);
// Nothing, with the warning "Unable to convert annotation:", for anything else.
std::optional<vdr::Annotation> variantToAnnotation(const QVariant& value);

}  // namespace QVeldra
