/*
 * Answers whether points, lines and rings of tile geometry touch or come within a radius of each
 * other. The larger tests are built from three small ones: point in ring, distance from point to
 * segment, and crossing of two segments. Distances are compared squared, which avoids square
 * roots, and the loops stop at the first hit.
 */
#include <vdr/util/tile_intersection.hpp>

#include <cstdint>

namespace vdr {

namespace {

// Products of 16-bit differences reach 2^32: integer sums are taken in 64 bits, which
// agrees with 32-bit arithmetic wherever that does not overflow.
using Wide = std::int64_t;

float squaredDistance(const TilePoint& a, const TilePoint& b) {
    const Wide dx = Wide(a.x) - b.x;
    const Wide dy = Wide(a.y) - b.y;
    return float(dx * dx + dy * dy);
}

// Compares two cross-product terms to tell on which side of the line p-q the point r lies. The
// comparison is strict, so three points on one line give false.
bool ccw(const TilePoint& p, const TilePoint& q, const TilePoint& r) {
    return (Wide(r.y) - p.y) * (Wide(q.x) - p.x) > (Wide(q.y) - p.y) * (Wide(r.x) - p.x);
}

bool anyPointInside(const TilePointList& points, const TilePointList& ring) {
    for (const auto& p : points) {
        if (ringContainsPoint(ring, p))
            return true;
    }
    return false;
}

}  // namespace

// Counts the edges crossed by a ray from p towards larger x; an odd count means inside. For an
// empty ring j wraps around, but the loop body does not run.
bool ringContainsPoint(const TilePointList& ring, const TilePoint& p) {
    bool inside = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const TilePoint& pi = ring[i];
        const TilePoint& pj = ring[j];
        // Each edge owns just one of its two end heights, so a ray through a shared vertex does
        // not count it twice. Horizontal edges fail the test, which also keeps the divisor below
        // from being zero.
        if ((pi.y > p.y) != (pj.y > p.y)) {
            const float q = float(p.y - pi.y) * float(pj.x - pi.x) / float(pj.y - pi.y) + float(pi.x);
            if (float(p.x) < q)
                inside = !inside;
        }
    }
    return inside;
}

// Projects p onto the segment and limits the foot to its ends. For v (0,0), w (10,0) and p (5,3),
// t is 0.5 and the result 9. Equal ends are handled first, since their squared length would be a
// zero divisor.
float segmentDistanceSquared(const TilePoint& p, const TilePoint& v, const TilePoint& w) {
    if (v == w)
        return squaredDistance(v, p);
    const Wide wx = Wide(w.x) - v.x;
    const Wide wy = Wide(w.y) - v.y;
    const float t = float((Wide(p.x) - v.x) * wx + (Wide(p.y) - v.y) * wy) / float(wx * wx + wy * wy);
    if (t < 0)
        return squaredDistance(p, v);
    if (t > 1)
        return squaredDistance(p, w);
    // Not narrowed to 16 bits: a difference across the whole range would wrap.
    const float dx = float(wx);
    const float dy = float(wy);
    const float ey = float(v.y) + t * dy - float(p.y);
    const float ex = float(v.x) + t * dx - float(p.x);
    return ey * ey + ex * ex;
}

// The comparison is strict: a point exactly at the radius misses, and so does everything at radius
// 0. An empty line gives false.
bool pointNearLine(const TilePoint& p, const TilePointList& line, float radius) {
    const float r2 = radius * radius;
    if (line.size() == 1)
        return r2 > squaredDistance(p, line[0]);
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (segmentDistanceSquared(p, line[i - 1], line[i]) < r2)
            return true;
    }
    return false;
}

// Segments cross when each one has the ends of the other on different sides, as (0,0)-(10,10) and
// (0,10)-(10,0) do.
bool segmentsCross16(const TilePoint& a0, const TilePoint& a1, const TilePoint& b0, const TilePoint& b1) {
    return ccw(a0, b0, b1) != ccw(a1, b0, b1) && ccw(a0, a1, b0) != ccw(a0, a1, b1);
}

bool linesCross(const TilePointList& lineA, const TilePointList& lineB) {
    for (std::size_t i = 1; i < lineA.size(); ++i) {
        for (std::size_t j = 1; j < lineB.size(); ++j) {
            if (segmentsCross16(lineA[i - 1], lineA[i], lineB[j - 1], lineB[j]))
                return true;
        }
    }
    return false;
}

// Two segments that do not cross are closest at an end of one of them, so after the crossing test
// it is enough to measure the points of each line against the other. A single-point lineA has no
// segments and goes straight to the last loop.
bool lineNearLine(const TilePointList& lineA, const TilePointList& lineB, float radius) {
    if (lineA.size() > 1) {
        if (linesCross(lineA, lineB))
            return true;
        for (const auto& p : lineB) {
            if (pointNearLine(p, lineA, radius))
                return true;
        }
    }
    for (const auto& p : lineA) {
        if (pointNearLine(p, lineB, radius))
            return true;
    }
    return false;
}

bool bufferedPointHitsPolygon(const TilePointList& ring, const TilePoint& p, float radius) {
    return ringContainsPoint(ring, p) || pointNearLine(p, ring, radius);
}

bool bufferedLinesHitPolygon(const TilePointList& ring, const GeometryCollection& lines, float radius) {
    for (const auto& line : lines) {
        // Finds lines lying deep inside the ring, farther from its border than the radius.
        if (ring.size() >= 3 && anyPointInside(line, ring))
            return true;
        if (lineNearLine(ring, line, radius))
            return true;
    }
    return false;
}

// Containment is tested both ways because either ring may hold the other. The crossing test is
// still needed: two bars forming a plus sign overlap with no vertex inside the other.
bool polygonsOverlap(const TilePointList& ringA, const TilePointList& ringB) {
    return anyPointInside(ringA, ringB) || anyPointInside(ringB, ringA) || linesCross(ringA, ringB);
}

bool polygonHitsPolygons(const TilePointList& ring, const GeometryCollection& rings) {
    for (const auto& r : rings) {
        if (polygonsOverlap(ring, r))
            return true;
    }
    return false;
}

}  // namespace vdr
