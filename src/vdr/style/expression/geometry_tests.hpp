/*
 * Answers containment and crossing questions for two coordinate types, widening coordinates before
 * they are subtracted and multiplied. Point in polygon counts ray crossings after ruling out the
 * boundary with pointOnSegment; segment crossing compares the sides on which the ends lie. Rings
 * must repeat their first point at the end, since edges join consecutive points without wrapping
 * around.
 */
#pragma once

#include <vdr/util/geometry.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace vdr::style {

// Planar tests shared by "within" (64-bit integer world coordinates) and
// "distance" (longitude/latitude doubles).
template <typename T>
struct GeometryBox {
    // An empty box starts inverted, minimum above maximum, so the first point extended into it
    // sets all four sides.
    T minX = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    T minY = minX;
    T maxX = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::min();
    T maxY = maxX;

    bool isEmpty() const { return *this == GeometryBox(); }
    friend bool operator==(const GeometryBox&, const GeometryBox&) = default;
};

using TileBox = GeometryBox<std::int64_t>;
using LonLatBox = GeometryBox<double>;

using TileCoordinate = Point<std::int64_t>;
using TileRing = std::vector<TileCoordinate>;
using TilePolygon = std::vector<TileRing>;
using TilePolygons = std::vector<TilePolygon>;

namespace detail {
// Products of coordinate differences need twice the coordinates' width: world
// coordinates reach 8192 * 2^z, so their squares leave 64 bits at high zoom.
template <typename T>
struct WideOf {
    using type = double;
};
template <>
struct WideOf<std::int64_t> {
    using type = __int128;
};
}  // namespace detail

template <typename T>
using WideCoordinate = typename detail::WideOf<T>::type;

template <typename T>
void extendBoundingBox(GeometryBox<T>& box, const Point<T>& p) {
    if (p.x < box.minX)
        box.minX = p.x;
    if (p.y < box.minY)
        box.minY = p.y;
    if (p.x > box.maxX)
        box.maxX = p.x;
    if (p.y > box.maxY)
        box.maxY = p.y;
}

// Strict containment on all four sides.
template <typename T>
bool boxWithinBox(const GeometryBox<T>& inner, const GeometryBox<T>& outer) {
    return inner.minX > outer.minX && inner.maxX < outer.maxX && inner.minY > outer.minY && inner.maxY < outer.maxY;
}

template <typename T>
bool pointOnSegment(const Point<T>& p, const Point<T>& a, const Point<T>& b) {
    using W = WideCoordinate<T>;
    const W x1 = W(p.x) - W(a.x);
    const W y1 = W(p.y) - W(a.y);
    const W x2 = W(p.x) - W(b.x);
    const W y2 = W(p.y) - W(b.y);
    // The zero cross product puts p on the line through a and b; the two products then keep it
    // between the ends, ends included. For a = (0,0) and b = (4,4), p = (2,2) gives -4 and -4 and
    // passes, while (6,6) gives 12 and fails.
    return x1 * y2 - x2 * y1 == 0 && x1 * x2 <= 0 && y1 * y2 <= 0;
}

// Ray crossing over consecutive ring points only: rings are expected closed.
template <typename T, typename Ring>
bool pointWithinPolygon(const Point<T>& p, const std::vector<Ring>& polygon, bool boundaryCounts) {
    using W = WideCoordinate<T>;
    // One flag runs through the rings, so a point in a hole is flipped by the outer ring and again
    // by the hole, and ends outside.
    bool inside = false;
    for (const auto& ring : polygon) {
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const Point<T>& a = ring[i];
            const Point<T>& b = ring[i + 1];
            if (pointOnSegment(p, a, b))
                return boundaryCounts;
            // The half-open test counts a vertex on the ray once: at p.y = 5, an edge from y 0 to
            // 5 is skipped and the next from 5 to 10 counts. It also skips horizontal edges, which
            // would divide by zero below.
            if ((a.y > p.y) != (b.y > p.y)) {
                // Integer division truncates toward zero, as the double form rounds.
                const W crossing = W(a.x) + (W(b.x) - W(a.x)) * (W(p.y) - W(a.y)) / (W(b.y) - W(a.y));
                if (W(p.x) < crossing)
                    inside = !inside;
            }
        }
    }
    return inside;
}

namespace detail {
template <typename T>
WideCoordinate<T> side(const Point<T>& p, const Point<T>& q1, const Point<T>& q2) {
    using W = WideCoordinate<T>;
    // The sign tells on which side of the line through q1 and q2 the point lies; zero means on it.
    return (W(p.x) - W(q1.x)) * (W(q2.y) - W(q1.y)) - (W(q2.x) - W(q1.x)) * (W(p.y) - W(q1.y));
}
template <typename W>
bool oppositeSigns(W a, W b) {
    return (a > 0 && b < 0) || (a < 0 && b > 0);
}
}  // namespace detail

// Proper crossings only: touching ends and collinear overlaps do not count.
template <typename T>
bool segmentsIntersect(const Point<T>& a, const Point<T>& b, const Point<T>& c, const Point<T>& d) {
    using W = WideCoordinate<T>;
    const W px = W(b.x) - W(a.x);
    const W py = W(b.y) - W(a.y);
    const W qx = W(d.x) - W(c.x);
    const W qy = W(d.y) - W(c.y);
    if (qx * py - qy * px == 0)
        return false;
    // Both segments must have their ends strictly on opposite sides of the other: (0,0)-(4,4) and
    // (0,4)-(4,0) give 16 and -16, then -16 and 16.
    return detail::oppositeSigns(detail::side(a, c, d), detail::side(b, c, d)) &&
           detail::oppositeSigns(detail::side(c, a, b), detail::side(d, a, b));
}

bool segmentCrossesPolygon(const TileCoordinate& a, const TileCoordinate& b, const TilePolygon& polygon);
bool pointWithinPolygons(const TileCoordinate& p, const TilePolygons& polygons);
bool lineWithinPolygon(const TileRing& line, const TilePolygon& polygon);
bool lineWithinPolygons(const TileRing& line, const TilePolygons& polygons);

}  // namespace vdr::style
