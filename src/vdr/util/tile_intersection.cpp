#include <vdr/util/tile_intersection.hpp>

#include <cstdint>

namespace vdr {

namespace {

float squaredDistance(const TilePoint& a, const TilePoint& b) {
    const std::int32_t dx = std::int32_t(a.x) - b.x;
    const std::int32_t dy = std::int32_t(a.y) - b.y;
    return float(dx * dx + dy * dy);
}

bool ccw(const TilePoint& p, const TilePoint& q, const TilePoint& r) {
    return (std::int32_t(r.y) - p.y) * (std::int32_t(q.x) - p.x) >
           (std::int32_t(q.y) - p.y) * (std::int32_t(r.x) - p.x);
}

bool anyPointInside(const TilePointList& points, const TilePointList& ring) {
    for (const auto& p : points) {
        if (ringContainsPoint(ring, p))
            return true;
    }
    return false;
}

}  // namespace

bool ringContainsPoint(const TilePointList& ring, const TilePoint& p) {
    bool inside = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const TilePoint& pi = ring[i];
        const TilePoint& pj = ring[j];
        if ((pi.y > p.y) != (pj.y > p.y)) {
            const float q = float(p.y - pi.y) * float(pj.x - pi.x) / float(pj.y - pi.y) + float(pi.x);
            if (float(p.x) < q)
                inside = !inside;
        }
    }
    return inside;
}

float segmentDistanceSquared(const TilePoint& p, const TilePoint& v, const TilePoint& w) {
    if (v == w)
        return squaredDistance(v, p);
    const std::int32_t wx = std::int32_t(w.x) - v.x;
    const std::int32_t wy = std::int32_t(w.y) - v.y;
    const float t = float((std::int32_t(p.x) - v.x) * wx + (std::int32_t(p.y) - v.y) * wy) / float(wx * wx + wy * wy);
    if (t < 0)
        return squaredDistance(p, v);
    if (t > 1)
        return squaredDistance(p, w);
    // The differences are taken in 16 bits, as the tile geometry stores them.
    const float dx = float(std::int16_t(w.x - v.x));
    const float dy = float(std::int16_t(w.y - v.y));
    const float ey = float(v.y) + t * dy - float(p.y);
    const float ex = float(v.x) + t * dx - float(p.x);
    return ey * ey + ex * ex;
}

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
        if (ring.size() >= 3 && anyPointInside(line, ring))
            return true;
        if (lineNearLine(ring, line, radius))
            return true;
    }
    return false;
}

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
