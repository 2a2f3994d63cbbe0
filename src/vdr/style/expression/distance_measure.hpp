#pragma once

#include <vdr/style/expression/geometry_tests.hpp>
#include <vdr/util/geometry.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdr::style {

using LonLat = Point<double>;
using LonLatPoints = std::vector<LonLat>;
using LonLatPolygon = Polygon<double>;

// A flat-earth metric fitted to the WGS 84 ellipsoid at one latitude: exact
// enough near that latitude and far cheaper than a geodesic.
class LocalRuler {
public:
    struct Nearest {
        LonLat point;
        std::size_t index = 0;
        double t = 0;
    };

    static LocalRuler forLatitude(double latitude);

    // Metres; longitudes are compared the shorter way round.
    double distance(const LonLat& a, const LonLat& b) const;
    // The earliest segment wins ties; a line without segments gives (0, 0).
    Nearest nearestOnLine(const LonLat* line, std::size_t count, const LonLat& p) const;
    Nearest nearestOnLine(const LonLatPoints& line, const LonLat& p) const {
        return nearestOnLine(line.data(), line.size(), p);
    }

    double kx = 0;  // metres per degree of longitude
    double ky = 0;  // metres per degree of latitude
};

// An inclusive range of indices into a point list or line.
struct PointSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::size_t size() const { return std::size_t(last) - first + 1; }
};

// Metres between the nearest edges of two boxes; NaN when either is empty.
double boxDistance(const LonLatBox& a, const LonLatBox& b, const LocalRuler& ruler);

double distancePointLine(const LonLat& p, const LonLatPoints& line, const LocalRuler& ruler);
double distanceSegmentSegment(const LonLat& p1, const LonLat& p2, const LonLat& q1, const LonLat& q2,
                              const LocalRuler& ruler);
// Zero inside the polygon or on its boundary.
double distancePointPolygon(const LonLat& p, const LonLatPolygon& polygon, const LocalRuler& ruler);

// Set-to-set distances: +infinity when there is nothing to measure, NaN after
// a logged internal error. `best` is the caller's current best distance.
// Point lists and lines must not be empty, lines hold at least two points and
// every polygon ring at least three.
double distancePointsPoints(const LonLatPoints& p, const LonLatPoints& q, const LocalRuler& ruler);
double distancePointsLine(const LonLatPoints& p, const LonLatPoints& line, double best, const LocalRuler& ruler);
double distancePointsPolygon(const LonLatPoints& p, const LonLatPolygon& polygon, double best, const LocalRuler& ruler);
double distanceLineLine(const LonLatPoints& l, const LonLatPoints& m, double best, const LocalRuler& ruler);
double distanceLinePolygon(const LonLatPoints& line, const LonLatPolygon& polygon, double best,
                           const LocalRuler& ruler);
double distancePolygonPolygon(const LonLatPolygon& f, const LonLatPolygon& g, double best, const LocalRuler& ruler);

// The halves a search splits a span into, each present or missing.
struct SpanHalves {
    PointSpan first;
    PointSpan second;
    bool hasFirst = false;
    bool hasSecond = false;
};
SpanHalves splitPointSpan(const PointSpan& span);
SpanHalves splitLineSpan(const PointSpan& span);

}  // namespace vdr::style
