/*
 * Builds the polygon tests on tile coordinates from the point and segment tests of the header. A
 * line is within several polygons when a single one of them holds it whole; parts spread over two
 * neighbours do not add up.
 */
#include <vdr/style/expression/geometry_tests.hpp>

namespace vdr::style {

bool segmentCrossesPolygon(const TileCoordinate& a, const TileCoordinate& b, const TilePolygon& polygon) {
    for (const auto& ring : polygon) {
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            if (segmentsIntersect(a, b, ring[i], ring[i + 1]))
                return true;
        }
    }
    return false;
}

bool pointWithinPolygons(const TileCoordinate& p, const TilePolygons& polygons) {
    for (const auto& polygon : polygons) {
        if (pointWithinPolygon(p, polygon, false))
            return true;
    }
    return false;
}

bool lineWithinPolygon(const TileRing& line, const TilePolygon& polygon) {
    for (const auto& p : line) {
        if (!pointWithinPolygon(p, polygon, false))
            return false;
    }
    // Vertices inside are not enough: an edge between them can still cut across a notch or a hole.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (segmentCrossesPolygon(line[i], line[i + 1], polygon))
            return false;
    }
    return true;
}

bool lineWithinPolygons(const TileRing& line, const TilePolygons& polygons) {
    for (const auto& polygon : polygons) {
        if (lineWithinPolygon(line, polygon))
            return true;
    }
    return false;
}

}  // namespace vdr::style
