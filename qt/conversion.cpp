/*
 * Turns the Qt values of the public API into engine values and, in valueToVariant, engine feature
 * values back into QVariant. Geometry is built bottom up: coordinates pass through toPoint, and
 * the line and polygon helpers nest into their multi forms, which features and annotations share.
 * A property or identifier of an unsupported type becomes null with a warning, an unknown feature
 * type throws, and an annotation that cannot be converted gives nothing. No state is kept between
 * calls.
 */
#include "conversion.hpp"

#include <QDebug>
#include <QMetaType>

#include <vdr/util/color.hpp>
#include <vdr/util/conversion.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace QVeldra {

namespace {

// A Coordinate holds the latitude first, while the engine's point takes x, the longitude, first.
// The pair (60.2, 24.9) becomes x 24.9, y 60.2. Geometry built here has to go through this swap,
// or it lands mirrored.
vdr::Point<double> toPoint(const Coordinate& coordinate) {
    return {coordinate.second, coordinate.first};
}

}  // namespace

vdr::LineString<double> coordinatesToLineString(const CoordinateList& coordinates) {
    vdr::LineString<double> line;
    line.reserve(static_cast<std::size_t>(coordinates.size()));
    for (const auto& coordinate : coordinates) {
        line.push_back(toPoint(coordinate));
    }
    return line;
}

vdr::MultiLineString<double> coordinateListSetToMultiLineString(const CoordinateListSet& lists) {
    vdr::MultiLineString<double> lines;
    lines.reserve(static_cast<std::size_t>(lists.size()));
    for (const auto& list : lists) {
        lines.push_back(coordinatesToLineString(list));
    }
    return lines;
}

// Each inner list becomes one ring, in the given order. The points are copied as they are: no
// closing point is added and the winding is not changed.
vdr::Polygon<double> coordinateListSetToPolygon(const CoordinateListSet& rings) {
    vdr::Polygon<double> polygon;
    polygon.reserve(static_cast<std::size_t>(rings.size()));
    for (const auto& ring : rings) {
        vdr::LinearRing<double> linearRing;
        linearRing.reserve(static_cast<std::size_t>(ring.size()));
        for (const auto& coordinate : ring) {
            linearRing.push_back(toPoint(coordinate));
        }
        polygon.push_back(std::move(linearRing));
    }
    return polygon;
}

// Three levels deep: polygons, their rings, the coordinates of each ring.
vdr::MultiPolygon<double> coordinateListSetsToMultiPolygon(const CoordinateListSets& polygons) {
    vdr::MultiPolygon<double> result;
    result.reserve(static_cast<std::size_t>(polygons.size()));
    for (const auto& polygon : polygons) {
        result.push_back(coordinateListSetToPolygon(polygon));
    }
    return result;
}

namespace {

// The depth is the number of maps and lists around the value, 0 for the outermost one.
vdr::FeatureValue toFeatureValue(const QVariant& value, std::uint32_t depth) {
    // An unset value is a plain null and gets no warning, unlike an unsupported type below.
    if (!value.isValid()) {
        return vdr::NullValue();
    }
    const int type = value.metaType().id();
    // Bounds the recursion, so deeply nested input cannot exhaust the stack. Only maps and lists
    // are refused at the limit: a list one level above it is kept, and the numbers or strings in
    // it, which sit at the limit, still convert.
    if ((type == QMetaType::QVariantMap || type == QMetaType::QVariantList) &&
        depth >= vdr::style::conversion::maxConversionDepth) {
        qWarning() << "Feature property nests deeper than" << vdr::style::conversion::maxConversionDepth
                   << "levels: it is left out";
        return vdr::NullValue();
    }
    // Chosen by the stored type, not by what the variant could be converted to, so signed,
    // unsigned and floating point numbers stay apart.
    switch (type) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::LongLong:
            return static_cast<std::int64_t>(value.toLongLong());
        case QMetaType::ULongLong:
            return static_cast<std::uint64_t>(value.toULongLong());
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QVariantMap: {
            const auto map = value.toMap();
            vdr::PropertyMap properties;
            // With at most one entry per bucket on average, reserving for the map's size up front
            // lets the inserts run without a rehash.
            properties.max_load_factor(1.0);
            properties.reserve(static_cast<std::size_t>(map.size()));
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                properties.emplace(it.key().toStdString(), toFeatureValue(it.value(), depth + 1));
            }
            return properties;
        }
        case QMetaType::QVariantList: {
            const auto list = value.toList();
            vdr::FeatureValueArray array;
            array.reserve(static_cast<std::size_t>(list.size()));
            for (const auto& element : list) {
                array.push_back(toFeatureValue(element, depth + 1));
            }
            return array;
        }
        case QMetaType::QString:
            return value.toString().toStdString();
        default:
            qWarning() << "Unsupported feature property value:" << value;
            return vdr::NullValue();
    }
}

}  // namespace

vdr::FeatureValue variantToFeatureValue(const QVariant& value) {
    return toFeatureValue(value, 0);
}

namespace {

// Narrower than a property value: booleans, maps and lists are not identifiers and end in the
// default case. A feature without an id gets a null one, silently.
vdr::FeatureIdentifier toIdentifier(const QVariant& id) {
    if (!id.isValid()) {
        return vdr::NullValue();
    }
    switch (id.metaType().id()) {
        case QMetaType::LongLong:
            return static_cast<std::int64_t>(id.toLongLong());
        case QMetaType::ULongLong:
            return static_cast<std::uint64_t>(id.toULongLong());
        case QMetaType::Double:
            return id.toDouble();
        case QMetaType::QString:
            return id.toString().toStdString();
        default:
            qWarning() << "Unsupported feature identifier:" << id;
            return vdr::NullValue();
    }
}

// Empty levels give an empty geometry instead of reading past the list.
vdr::GeoGeometry toGeometry(const Feature& feature) {
    // The same three-level nesting serves each type: sets of lists of coordinates. The type
    // decides how many levels count, and so which of them must not be empty before first() is
    // called.
    const auto& sets = feature.geometry;
    switch (feature.type) {
        case Feature::PointType: {
            if (sets.isEmpty() || sets.first().isEmpty() || sets.first().first().isEmpty()) {
                return vdr::EmptyGeometry();
            }
            // Points are read from the first list of the first set only. One coordinate gives a
            // plain point, several give a multi-point.
            const auto& points = sets.first().first();
            if (points.size() == 1) {
                return toPoint(points.first());
            }
            vdr::MultiPoint<double> multiPoint;
            multiPoint.reserve(static_cast<std::size_t>(points.size()));
            for (const auto& coordinate : points) {
                multiPoint.push_back(toPoint(coordinate));
            }
            return multiPoint;
        }
        case Feature::LineStringType: {
            if (sets.isEmpty() || sets.first().isEmpty()) {
                return vdr::EmptyGeometry();
            }
            // The lists of the first set are the lines: one gives a line string, more give a
            // multi-line string.
            const auto& lines = sets.first();
            if (lines.size() == 1) {
                return coordinatesToLineString(lines.first());
            }
            return coordinateListSetToMultiLineString(lines);
        }
        case Feature::PolygonType: {
            if (sets.isEmpty()) {
                return vdr::EmptyGeometry();
            }
            // Here a set is a whole polygon with its rings, so the number of sets, not of rings,
            // decides between a polygon and a multi-polygon. One set of two lists is still a
            // single polygon.
            if (sets.size() == 1) {
                return coordinateListSetToPolygon(sets.first());
            }
            return coordinateListSetsToMultiPolygon(sets);
        }
    }
    // Reached only when the type holds a value outside the three cases above.
    throw std::runtime_error("Unsupported feature type");
}

// Shared by the QList and std::list overloads. Order is kept, and a single feature of an unknown
// type throws, which abandons the whole collection.
template <typename List>
vdr::GeoFeatureCollection toCollection(const List& features) {
    vdr::GeoFeatureCollection collection;
    collection.reserve(static_cast<std::size_t>(features.size()));
    for (const auto& feature : features) {
        collection.push_back(featureToGeoJson(feature));
    }
    return collection;
}

}  // namespace

vdr::GeoFeature featureToGeoJson(const Feature& feature) {
    vdr::GeoFeature result;
    for (auto it = feature.properties.constBegin(); it != feature.properties.constEnd(); ++it) {
        // Each property starts again at depth 0. One whose value cannot be converted keeps its
        // key, with null as the value.
        result.properties.emplace(it.key().toStdString(), variantToFeatureValue(it.value()));
    }
    result.id = toIdentifier(feature.id);
    result.geometry = toGeometry(feature);
    return result;
}

vdr::GeoFeatureCollection featureListToCollection(const QList<Feature>& features) {
    return toCollection(features);
}

vdr::GeoFeatureCollection featureListToCollection(const std::list<Feature>& features) {
    return toCollection(features);
}

std::string colorToRgbaString(const QColor& color) {
    // An invalid colour has no components (Qt reads them as opaque black): no
    // text, which every colour parser refuses.
    if (!color.isValid()) {
        return {};
    }
    // to_chars never looks at the locale, unlike printf's %lf.
    char alpha[32];
    // The alpha lies between 0 and 1, so six decimals take eight characters: the buffer cannot run
    // out, and the error code needs no check.
    const auto end =
        std::to_chars(alpha, alpha + sizeof(alpha), static_cast<double>(color.alphaF()), std::chars_format::fixed, 6)
            .ptr;
    // QColor(255, 0, 0, 128) gives "rgba(255,0,0,0.501961)".
    return "rgba(" + std::to_string(color.red()) + "," + std::to_string(color.green()) + "," +
           std::to_string(color.blue()) + "," + std::string(alpha, end) + ")";
}

// The way back from variantToFeatureValue, recursing through lists and maps. Each branch returns a
// QVariant, so that match has one result type.
QVariant valueToVariant(const vdr::FeatureValue& value) {
    return value.match([](const vdr::NullValue&) { return QVariant(); }, [](bool b) { return QVariant(b); },
                       // Unsigned ids and counts stay whole numbers instead of vanishing.
                       [](std::uint64_t u) { return QVariant::fromValue(static_cast<qulonglong>(u)); },
                       [](std::int64_t i) { return QVariant::fromValue(static_cast<qlonglong>(i)); },
                       [](double d) { return QVariant(d); },
                       [](const std::string& s) { return QVariant(QString::fromStdString(s)); },
                       [](const vdr::FeatureValueArray& array) {
                           QVariantList list;
                           list.reserve(static_cast<qsizetype>(array.size()));
                           for (const auto& element : array) {
                               list.append(valueToVariant(element));
                           }
                           return QVariant(list);
                       },
                       [](const vdr::PropertyMap& map) {
                           QVariantMap result;
                           for (const auto& [key, element] : map) {
                               result.insert(QString::fromStdString(key), valueToVariant(element));
                           }
                           return QVariant(result);
                       });
}

// A line string reads the first list of the first set, a polygon or multi-line string the whole
// first set, and a multi-polygon all sets.
vdr::ShapeAnnotationGeometry annotationGeometry(const ShapeGeometry& geometry) {
    const auto& sets = geometry.geometry;
    switch (geometry.type) {
        case ShapeGeometry::LineStringType:
            if (!sets.isEmpty() && !sets.first().isEmpty()) {
                return coordinatesToLineString(sets.first().first());
            }
            break;
        case ShapeGeometry::PolygonType:
            if (!sets.isEmpty()) {
                return coordinateListSetToPolygon(sets.first());
            }
            break;
        case ShapeGeometry::MultiLineStringType:
            if (!sets.isEmpty()) {
                return coordinateListSetToMultiLineString(sets.first());
            }
            break;
        case ShapeGeometry::MultiPolygonType:
            return coordinateListSetsToMultiPolygon(sets);
    }
    // Missing levels end here as an empty line string, whatever the type was. A multi-polygon
    // without sets does not: it returns an empty multi-polygon above.
    return vdr::LineString<double>();
}

namespace {

// Gives the value as a T, or nothing. An exact match is taken directly; otherwise a conversion
// known to the meta-type system is tried.
template <typename T>
std::optional<T> as(const QVariant& value) {
    const QMetaType target = QMetaType::fromType<T>();
    if (value.metaType() == target) {
        return value.value<T>();
    }
    if (!QMetaType::canConvert(value.metaType(), target)) {
        return std::nullopt;
    }
    T converted;
    // canConvert only tells that a conversion between the two types exists; it can still fail for
    // this particular value.
    if (!QMetaType::convert(value.metaType(), value.constData(), target, &converted)) {
        return std::nullopt;
    }
    return converted;
}

// Goes through the text form, so an invalid colour fails to parse and comes back as nothing, on
// which the callers refuse the whole annotation.
std::optional<vdr::Color> toEngineColor(const QColor& color) {
    return vdr::Color::parse(colorToRgbaString(color));
}

// Tries symbol, line and fill in turn, and the first type that fits decides. A line or fill with
// an unusable colour returns nothing at once instead of trying the next type.
std::optional<vdr::Annotation> convertAnnotation(const QVariant& value) {
    if (const auto symbol = as<SymbolAnnotation>(value)) {
        return vdr::SymbolAnnotation{toPoint(symbol->geometry), symbol->icon.toStdString()};
    }
    if (const auto line = as<LineAnnotation>(value)) {
        const auto color = toEngineColor(line->color);
        if (!color) {
            return std::nullopt;
        }
        return vdr::LineAnnotation{annotationGeometry(line->geometry), line->opacity, line->width, *color};
    }
    if (const auto fill = as<FillAnnotation>(value)) {
        const auto color = toEngineColor(fill->color);
        if (!color) {
            return std::nullopt;
        }
        vdr::FillAnnotation result{annotationGeometry(fill->geometry), fill->opacity, *color, {}};
        // The outline is optional: a variant that cannot become a colour, such as an unset one,
        // leaves it empty. One that can, but yields an invalid colour, such as a string naming
        // none, refuses the annotation.
        if (fill->outlineColor.canConvert<QColor>()) {
            const auto outline = toEngineColor(fill->outlineColor.value<QColor>());
            if (!outline) {
                return std::nullopt;
            }
            result.outlineColor = *outline;
        }
        return result;
    }
    return std::nullopt;
}

}  // namespace

// Wraps the conversion so that its several failing exits share one warning.
std::optional<vdr::Annotation> variantToAnnotation(const QVariant& value) {
    auto annotation = convertAnnotation(value);
    if (!annotation) {
        qWarning() << "Unable to convert annotation:" << value;
    }
    return annotation;
}

vdr::Size sizeToEngine(const QSize& size) {
    // Clamped before the cast to unsigned, each side on its own: -1 by 300 becomes 0 by 300.
    return vdr::Size{static_cast<std::uint32_t>(std::max(size.width(), 0)),
                     static_cast<std::uint32_t>(std::max(size.height(), 0))};
}

std::int64_t millisecondsToNanoseconds(qint64 milliseconds) {
    constexpr std::int64_t perMillisecond = 1000000;
    std::int64_t result = 0;
    // The builtin reports overflow without the undefined behaviour of a signed multiplication.
    // 9223372036854 ms still fits, one more stops at the maximum. Zero cannot overflow, so the
    // sign alone picks the bound.
    if (__builtin_mul_overflow(std::int64_t(milliseconds), perMillisecond, &result))
        return milliseconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return result;
}

}  // namespace QVeldra
