/*
 * Defines geometry shapes as distinct types over std::vector, and a variant, Geometry, that holds
 * one of them or nothing. Points make up lines and rings, rings make up polygons, and the Multi
 * types gather these. Separate types matter even where the storage is the same: a LineString and a
 * MultiPoint are both vectors of points, and only the type tells a variant's visitor which one it
 * has.
 */
#pragma once

#include <vdr/util/variant.hpp>

#include <vector>

namespace vdr {

// Geometry shapes shared by geographic data (x longitude, y latitude) and
// tile coordinates. Rings keep their points exactly as given.
template <typename T>
struct Point {
    using coordinate_type = T;
    T x{};
    T y{};
    constexpr Point() = default;
    constexpr Point(T x_, T y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
};

template <typename T>
struct LineString : std::vector<Point<T>> {
    using std::vector<Point<T>>::vector;
};

template <typename T>
struct LinearRing : std::vector<Point<T>> {
    using std::vector<Point<T>>::vector;
};

// The first ring is the outer ring, the others are holes.
template <typename T>
struct Polygon : std::vector<LinearRing<T>> {
    using std::vector<LinearRing<T>>::vector;
};

template <typename T>
struct MultiPoint : std::vector<Point<T>> {
    using std::vector<Point<T>>::vector;
};

template <typename T>
struct MultiLineString : std::vector<LineString<T>> {
    using std::vector<LineString<T>>::vector;
};

template <typename T>
struct MultiPolygon : std::vector<Polygon<T>> {
    using std::vector<Polygon<T>>::vector;
};

struct EmptyGeometry {
    friend bool operator==(EmptyGeometry, EmptyGeometry) { return true; }
};

// Declared ahead because the types contain each other: Geometry may hold a MultiGeometry, which is
// a vector of Geometry. This works because std::vector may be named with an element type that is
// still incomplete.
template <typename T>
struct Geometry;

// A GeoJSON geometry collection.
template <typename T>
struct MultiGeometry : std::vector<Geometry<T>> {
    using std::vector<Geometry<T>>::vector;
};

template <typename T>
struct Geometry : ostrel::util::variant<EmptyGeometry, Point<T>, LineString<T>, Polygon<T>, MultiPoint<T>,
                                        MultiLineString<T>, MultiPolygon<T>, MultiGeometry<T>> {
    using Base = ostrel::util::variant<EmptyGeometry, Point<T>, LineString<T>, Polygon<T>, MultiPoint<T>,
                                       MultiLineString<T>, MultiPolygon<T>, MultiGeometry<T>>;
    using Base::Base;
    Geometry() = default;

    // The casts select the variant's own comparison; a plain a == b here would call this operator
    // again without end.
    friend bool operator==(const Geometry& a, const Geometry& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
};

}  // namespace vdr
