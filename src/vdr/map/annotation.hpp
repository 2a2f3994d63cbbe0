#pragma once

#include <vdr/style/property_value.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/geometry.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace vdr {

// Handed out from one counter for all kinds, never reused.
using AnnotationID = std::uint64_t;

// x = longitude, y = latitude, in degrees.
using ShapeAnnotationGeometry =
    std::variant<LineString<double>, Polygon<double>, MultiLineString<double>, MultiPolygon<double>>;

struct SymbolAnnotation {
    Point<double> geometry;
    // The annotation image to draw; may be empty.
    std::string icon;
};

struct LineAnnotation {
    ShapeAnnotationGeometry geometry;
    style::StyleValue<float> opacity = 1.0f;
    style::StyleValue<float> width = 1.0f;
    style::StyleValue<Color> color = Color{0, 0, 0, 1};
};

struct FillAnnotation {
    ShapeAnnotationGeometry geometry;
    style::StyleValue<float> opacity = 1.0f;
    style::StyleValue<Color> color = Color{0, 0, 0, 1};
    style::StyleValue<Color> outlineColor;
};

using Annotation = std::variant<SymbolAnnotation, LineAnnotation, FillAnnotation>;

}  // namespace vdr
