/*
 * Defines the plain value types that carry coordinates, features and annotations between an
 * application and the map. Geometry uses the same nested coordinate lists throughout, except for a
 * symbol, which has a single coordinate. The declarations at the end let these types travel inside
 * a QVariant, which is how Map::addAnnotation receives them.
 */
#pragma once

#include <QVeldra/export.hpp>

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <list>

namespace QVeldra {

// (latitude, longitude)
using Coordinate = QPair<double, double>;
using CoordinateList = QList<Coordinate>;
using CoordinateListSet = QList<CoordinateList>;
using CoordinateListSets = QList<CoordinateListSet>;

struct Q_VELDRA_EXPORT Feature {
    enum Type {
        PointType = 1,
        LineStringType,
        PolygonType,
    };

    Feature(Type type_ = PointType, CoordinateListSets geometry_ = CoordinateListSets(),
            QVariantMap properties_ = QVariantMap(), QVariant id_ = QVariant())
        : type(type_), geometry(std::move(geometry_)), properties(std::move(properties_)), id(std::move(id_)) {}

    Type type;
    // Three list levels deep whatever the type: a single point at latitude 10, longitude 20 is
    // still written {{{(10, 20)}}}. GeoJSON orders the pair the other way round.
    CoordinateListSets geometry;
    QVariantMap properties;
    QVariant id;
};

struct Q_VELDRA_EXPORT ShapeGeometry {
    // Numbered apart from Feature::Type: LineStringType is 1 here but 2 there, and PolygonType is
    // 2 here but 3 there. Convert by name, never by casting.
    enum Type {
        LineStringType = 1,
        PolygonType,
        MultiLineStringType,
        MultiPolygonType,
    };

    ShapeGeometry(Type type_ = LineStringType, CoordinateListSets geometry_ = CoordinateListSets())
        : type(type_), geometry(std::move(geometry_)) {}

    Type type;
    CoordinateListSets geometry;
};

// Has no constructor, so it can be brace-initialised; left empty, its coordinate is (0, 0).
struct Q_VELDRA_EXPORT SymbolAnnotation {
    Coordinate geometry;
    QString icon;
};

struct Q_VELDRA_EXPORT LineAnnotation {
    LineAnnotation(ShapeGeometry geometry_ = ShapeGeometry(), float opacity_ = 1.0f, float width_ = 1.0f,
                   const QColor& color_ = Qt::black)
        : geometry(std::move(geometry_)), opacity(opacity_), width(width_), color(color_) {}

    ShapeGeometry geometry;
    float opacity;
    float width;
    QColor color;
};

struct Q_VELDRA_EXPORT FillAnnotation {
    FillAnnotation(ShapeGeometry geometry_ = ShapeGeometry(), float opacity_ = 1.0f, const QColor& color_ = Qt::black,
                   QVariant outlineColor_ = QVariant())
        : geometry(std::move(geometry_)), opacity(opacity_), color(color_), outlineColor(std::move(outlineColor_)) {}

    ShapeGeometry geometry;
    float opacity;
    QColor color;
    // A QVariant rather than a QColor, so that an invalid value can stand for no outline colour
    // given.
    QVariant outlineColor;
};

// Registers the meta types of this header under their qualified names. The
// map calls it; hosts that put these types into QVariants before creating a
// map call it first.
Q_VELDRA_EXPORT void registerTypes();

}  // namespace QVeldra

// Must stay at global scope, outside the namespace, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(QVeldra::Feature)
Q_DECLARE_METATYPE(QVeldra::SymbolAnnotation)
Q_DECLARE_METATYPE(QVeldra::LineAnnotation)
Q_DECLARE_METATYPE(QVeldra::FillAnnotation)
Q_DECLARE_METATYPE(QList<QVeldra::Feature>)
Q_DECLARE_METATYPE(std::list<QVeldra::Feature>)
