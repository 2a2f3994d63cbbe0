/*
 * Computes shortest distances between points, lines and polygons given in longitude and latitude,
 * using a flat local scale of metres per degree. Searches from a point list or a line go through
 * spanSearch, which queues pairs of index spans, drops pairs whose boxes are no nearer than the
 * best result so far, halves large pairs and measures small ones directly. Polygon pairs skip the
 * queue: containment is tested by vertices, then edges are compared pairwise. Callers supply the
 * ruler and may pass an earlier best as a cap; inputs to the search must not be empty.
 */
#include <vdr/style/expression/distance_measure.hpp>

#include <vdr/util/logging.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace vdr::style {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double wgs84SquaredEccentricity = 0.0066943799901413165;
constexpr double metresPerDegreeAtEquator = 111319.49079327357;

// Takes the short way round the globe: the result lies within -180 to 180, so 179 minus -179,
// which is 358, becomes -2.
double wrapLongitude(double dx) {
    return std::remainder(dx, 360.0);
}

double pointLineDistance(const LonLat& p, const LonLat* line, std::size_t count, const LocalRuler& ruler) {
    return ruler.distance(p, ruler.nearestOnLine(line, count, p).point);
}

// last is inclusive, so it must be below size; with an empty list no span is in range.
bool spanInRange(const PointSpan& span, std::size_t size) {
    return span.first <= span.last && span.last < size;
}

void logIndexOutOfRange() {
    logMessage(LogSeverity::Error, LogEvent::Style, "Index is out of range");
}

// An out-of-range span returns the box untouched. boxDistance gives NaN for an empty box, and such
// a pair is then not queued.
LonLatBox spanBox(const LonLatPoints& points, const PointSpan& span) {
    LonLatBox box;
    if (!spanInRange(span, points.size())) {
        logIndexOutOfRange();
        return box;
    }
    for (std::size_t i = span.first; i <= span.last; ++i)
        extendBoundingBox(box, points[i]);
    return box;
}

LonLatBox polygonBox(const LonLatPolygon& polygon) {
    LonLatBox box;
    for (const auto& ring : polygon)
        for (const auto& p : ring)
            extendBoundingBox(box, p);
    return box;
}

// Ring edges including the closing one, (R[n-1], R[0]) first.
template <typename Visit>
bool forEachRingEdge(const LonLatPolygon& polygon, Visit&& visit) {
    // Open rings get their missing edge this way. A ring that repeats its first point at the end
    // starts with a zero-length edge instead, which nearestOnLine copes with. A true from visit
    // stops the walk and is passed on, so nested walks stop together.
    for (const auto& ring : polygon) {
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const LonLat& a = ring[i == 0 ? n - 1 : i - 1];
            const LonLat& b = ring[i];
            if (visit(a, b))
                return true;
        }
    }
    return false;
}

enum class SearchKind { PointsPoints, PointsLine, PointsPolygon, LineLine, LinePolygon };

struct SpanQueueEntry {
    double bound;
    PointSpan a;
    PointSpan b;
    // std::priority_queue keeps its largest element on top, so with this order the pair with the
    // largest bound is popped first.
    friend bool operator<(const SpanQueueEntry& x, const SpanQueueEntry& y) { return x.bound < y.bound; }
};

// Exactly one of y and polygon is set, and kind has to match that choice. The struct refers to the
// caller's data without copying it, so the data must outlive the search.
struct SearchInput {
    SearchKind kind;
    const LonLatPoints& x;
    const LonLatPoints* y;  // null for a polygon
    const LonLatPolygon* polygon;
};

bool xIsLine(SearchKind kind) {
    return kind == SearchKind::LineLine || kind == SearchKind::LinePolygon;
}
bool yIsLine(SearchKind kind) {
    return kind == SearchKind::PointsLine || kind == SearchKind::LineLine;
}

// Sizes count points, not segments, and a polygon is never split, so its two kinds look only at a.
// A size at the limit is still measured directly: a line span of 50 points is, one of 51 is split.
bool exceedsThreshold(SearchKind kind, std::size_t a, std::size_t b) {
    switch (kind) {
        case SearchKind::PointsPoints:
            return a > 100 || b > 100;
        case SearchKind::PointsLine:
            return a > 100 || b > 50;
        case SearchKind::PointsPolygon:
            return a > 50;
        case SearchKind::LineLine:
            return a > 50 || b > 50;
        case SearchKind::LinePolygon:
            return a > 50;
    }
    return false;
}

double segmentsDistance(const LonLatPoints& l, const PointSpan& a, const LonLatPoints& m, const PointSpan& b,
                        const LocalRuler& ruler) {
    // Point i starts the segment to i + 1, so both loops stop before last. A span of one point
    // holds no segment and gives infinity.
    double d = infinity;
    for (std::size_t i = a.first; i < a.last; ++i) {
        for (std::size_t j = b.first; j < b.last; ++j) {
            if (segmentsIntersect(l[i], l[i + 1], m[j], m[j + 1]))
                return 0.0;
            d = std::min(d, distanceSegmentSegment(l[i], l[i + 1], m[j], m[j + 1], ruler));
        }
    }
    return d;
}

double bruteForce(const SearchInput& in, const PointSpan& a, const PointSpan& b, const LocalRuler& ruler) {
    const LonLatPoints& x = in.x;
    double d = infinity;
    switch (in.kind) {
        case SearchKind::PointsPoints:
            for (std::size_t i = a.first; i <= a.last; ++i) {
                for (std::size_t j = b.first; j <= b.last; ++j) {
                    d = std::min(d, ruler.distance(x[i], (*in.y)[j]));
                    if (d == 0.0)
                        return 0.0;
                }
            }
            return d;
        case SearchKind::PointsLine:
            for (std::size_t i = a.first; i <= a.last; ++i) {
                // The span is passed as a sub-line by pointer offset and point count, so no points
                // are copied.
                d = std::min(d, pointLineDistance(x[i], in.y->data() + b.first, b.size(), ruler));
                if (d == 0.0)
                    return 0.0;
            }
            return d;
        case SearchKind::PointsPolygon:
            for (std::size_t i = a.first; i <= a.last; ++i) {
                d = std::min(d, distancePointPolygon(x[i], *in.polygon, ruler));
                if (d == 0.0)
                    return 0.0;
            }
            return d;
        case SearchKind::LineLine:
            return segmentsDistance(x, a, *in.y, b, ruler);
        case SearchKind::LinePolygon: {
            // A line lying wholly inside the polygon crosses no edge, so its points have to be
            // tested as well as its segments.
            for (std::size_t i = a.first; i <= a.last; ++i) {
                if (pointWithinPolygon(x[i], *in.polygon, true))
                    return 0.0;
            }
            for (std::size_t i = a.first; i < a.last; ++i) {
                const bool crossed = forEachRingEdge(*in.polygon, [&](const LonLat& p, const LonLat& q) {
                    if (segmentsIntersect(x[i], x[i + 1], p, q))
                        return true;
                    d = std::min(d, distanceSegmentSegment(x[i], x[i + 1], p, q, ruler));
                    return false;
                });
                if (crossed)
                    return 0.0;
            }
            return d;
        }
    }
    return d;
}

// best is a cap from earlier measurements: if nothing nearer is found, the cap itself comes back.
// Both inputs need at least one point, since their first points are read straight away.
double spanSearch(const SearchInput& in, double best, const LocalRuler& ruler) {
    const bool twoSpans = in.y != nullptr;
    const LonLat& y0 = twoSpans ? in.y->front() : in.polygon->front().front();
    // The distance between two actual points can never be below the shortest one, so the first
    // pair gives a valid upper bound before any box is compared.
    best = std::min(best, ruler.distance(in.x.front(), y0));
    if (best == 0.0)
        return 0.0;

    LonLatBox yBox;
    if (!twoSpans)
        yBox = polygonBox(*in.polygon);

    std::priority_queue<SpanQueueEntry> queue;
    // The first entry covers both inputs completely. Its bound of 0 gets it past the test in the
    // loop, as best is above 0 here.
    queue.push({0.0, {0, std::uint32_t(in.x.size() - 1)}, {0, twoSpans ? std::uint32_t(in.y->size() - 1) : 0u}});

    // Without b the polygon's fixed box is used, and a default span is stored that the polygon
    // searches do not read.
    const auto offer = [&](const PointSpan& a, const PointSpan* b) {
        const LonLatBox aBox = spanBox(in.x, a);
        const double bound = boxDistance(aBox, b ? spanBox(*in.y, *b) : yBox, ruler);
        // A NaN bound never compares below the best.
        if (bound < best)
            queue.push({bound, a, b ? *b : PointSpan{}});
    };

    while (!queue.empty()) {
        const SpanQueueEntry top = queue.top();
        queue.pop();
        // best may have dropped since this pair was queued. Pairs still waiting can have smaller
        // bounds, so the loop goes on and does not end here.
        if (top.bound >= best)
            continue;
        const std::size_t aSize = top.a.size();
        const std::size_t bSize = twoSpans ? top.b.size() : 0;
        // Both spans are halved even if only one is too large. For 120 points against a 60-point
        // line, 0..59 and 60..119 meet 0..30 and 30..59, giving up to four pairs. The has flags
        // matter because a single point or a two-point line stays in one piece.
        if (exceedsThreshold(in.kind, aSize, bSize)) {
            const SpanHalves as = xIsLine(in.kind) ? splitLineSpan(top.a) : splitPointSpan(top.a);
            if (twoSpans) {
                const SpanHalves bs = yIsLine(in.kind) ? splitLineSpan(top.b) : splitPointSpan(top.b);
                const std::pair<bool, PointSpan> aHalves[] = {{as.hasFirst, as.first}, {as.hasSecond, as.second}};
                const std::pair<bool, PointSpan> bHalves[] = {{bs.hasFirst, bs.first}, {bs.hasSecond, bs.second}};
                for (const auto& ah : aHalves) {
                    for (const auto& bh : bHalves) {
                        if (ah.first && bh.first)
                            offer(ah.second, &bh.second);
                    }
                }
            } else {
                if (as.hasFirst)
                    offer(as.first, nullptr);
                if (as.hasSecond)
                    offer(as.second, nullptr);
            }
            continue;
        }
        // bruteForce indexes the points without checks of its own, so a bad span must end the
        // search first.
        if (!spanInRange(top.a, in.x.size()) || (twoSpans && !spanInRange(top.b, in.y->size()))) {
            logIndexOutOfRange();
            return nan;
        }
        const double r = bruteForce(in, top.a, top.b, ruler);
        if (r == 0.0 || std::isnan(r))
            return r;
        best = std::min(best, r);
    }
    return best;
}

}  // namespace

// kx and ky are metres per degree of longitude and latitude on the WGS84 ellipsoid. At the equator
// c and w are 1, so kx is about 111319 and ky about 110574; towards a pole kx shrinks with the
// cosine. The scale is fixed for the given latitude, so accuracy drops for points far from it.
LocalRuler LocalRuler::forLatitude(double latitude) {
    const double c = std::cos(latitude * M_PI / 180.0);
    const double w2 = 1.0 / (1.0 + (1.0 - c * c) * -wgs84SquaredEccentricity);
    const double w = std::sqrt(w2);
    LocalRuler ruler;
    ruler.kx = c * (w * metresPerDegreeAtEquator);
    ruler.ky = w2 * (w * metresPerDegreeAtEquator) * (1.0 - wgs84SquaredEccentricity);
    return ruler;
}

double LocalRuler::distance(const LonLat& a, const LonLat& b) const {
    const double dy = (a.y - b.y) * ky;
    const double dx = wrapLongitude(a.x - b.x) * kx;
    return std::sqrt(dy * dy + dx * dx);
}

// Projects p onto each segment in metres and keeps the nearest result; on a tie the earlier
// segment wins. With fewer than two points there is no segment and the default Nearest is
// returned.
LocalRuler::Nearest LocalRuler::nearestOnLine(const LonLat* line, std::size_t count, const LonLat& p) const {
    Nearest best;
    double bestSquared = infinity;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const LonLat& a = line[i];
        const LonLat& b = line[i + 1];
        double x = a.x;
        double y = a.y;
        const double dx = wrapLongitude(b.x - a.x) * kx;
        const double dy = (b.y - a.y) * ky;
        double t = 0.0;
        // A zero-length segment keeps t at 0 and so uses its first point, which avoids dividing by
        // zero.
        if (dx != 0.0 || dy != 0.0) {
            t = (wrapLongitude(p.x - x) * kx * dx + (p.y - y) * ky * dy) / (dx * dx + dy * dy);
            if (t > 1.0) {
                x = b.x;
                y = b.y;
            } else if (t > 0.0) {
                // The step is converted from metres back to degrees. Longitude may leave the usual
                // range: from 179 to -179 the wrapped step is 2, so the midpoint is 180. Later
                // differences are wrapped again, so this does no harm.
                x += dx / kx * t;
                y += dy / ky * t;
            }
        }
        const double ex = wrapLongitude(p.x - x) * kx;
        const double ey = (p.y - y) * ky;
        const double squared = ex * ex + ey * ey;
        if (squared < bestSquared) {
            bestSquared = squared;
            best.point = {x, y};
            best.index = i;
            best.t = std::clamp(t, 0.0, 1.0);
        }
    }
    return best;
}

// The gap on an axis is 0 where the boxes overlap, so overlap on both axes gives 0. The gaps are
// in degrees and are measured as an offset from the origin, which lets the ruler scale them and
// wrap the longitude.
double boxDistance(const LonLatBox& a, const LonLatBox& b, const LocalRuler& ruler) {
    if (a.isEmpty() || b.isEmpty())
        return nan;
    double dx = 0.0;
    if (a.minX > b.maxX)
        dx = a.minX - b.maxX;
    else if (a.maxX < b.minX)
        dx = b.minX - a.maxX;
    double dy = 0.0;
    if (a.minY > b.maxY)
        dy = a.minY - b.maxY;
    else if (a.maxY < b.minY)
        dy = b.minY - a.maxY;
    return ruler.distance({0.0, 0.0}, {dx, dy});
}

double distancePointLine(const LonLat& p, const LonLatPoints& line, const LocalRuler& ruler) {
    return pointLineDistance(p, line.data(), line.size(), ruler);
}

// Two segments that do not cross are closest at an end point of one of them, so four
// point-to-segment distances are enough. Crossing segments could give a positive value here, which
// is why callers test segmentsIntersect first.
double distanceSegmentSegment(const LonLat& p1, const LonLat& p2, const LonLat& q1, const LonLat& q2,
                              const LocalRuler& ruler) {
    const LonLat q[] = {q1, q2};
    const LonLat p[] = {p1, p2};
    return std::min({pointLineDistance(p1, q, 2, ruler), pointLineDistance(p2, q, 2, ruler),
                     pointLineDistance(q1, p, 2, ruler), pointLineDistance(q2, p, 2, ruler)});
}

double distancePointPolygon(const LonLat& p, const LonLatPolygon& polygon, const LocalRuler& ruler) {
    if (pointWithinPolygon(p, polygon, true))
        return 0.0;
    double d = infinity;
    for (const auto& ring : polygon) {
        if (ring.empty())
            continue;
        // nearestOnLine sees only the segments between listed points, so an open ring needs its
        // closing edge measured separately.
        if (!(ring.front() == ring.back())) {
            const LonLat closing[] = {ring.back(), ring.front()};
            d = std::min(d, pointLineDistance(p, closing, 2, ruler));
            if (d == 0.0)
                return 0.0;
        }
        d = std::min(d, pointLineDistance(p, ring.data(), ring.size(), ruler));
        if (d == 0.0)
            return 0.0;
    }
    return d;
}

// The halves share no point: 0..100 becomes 0..49 and 50..100. A reversed span gives no half, and
// a single point gives only the first.
SpanHalves splitPointSpan(const PointSpan& span) {
    SpanHalves halves;
    if (span.last < span.first)
        return halves;
    halves.hasFirst = true;
    if (span.first == span.last) {
        halves.first = span;
        return halves;
    }
    const auto half = std::uint32_t(span.size() / 2);
    halves.first = {span.first, span.first + half - 1};
    halves.second = {span.first + half, span.last};
    halves.hasSecond = true;
    return halves;
}

SpanHalves splitLineSpan(const PointSpan& span) {
    SpanHalves halves;
    if (span.last < span.first)
        return halves;
    halves.hasFirst = true;
    if (span.size() == 2) {
        halves.first = span;
        return halves;
    }
    const auto half = std::uint32_t(span.size() / 2);
    halves.first = {span.first, span.first + half};
    halves.second = {span.first + half, span.last};
    halves.hasSecond = true;
    return halves;
}

double distancePointsPoints(const LonLatPoints& p, const LonLatPoints& q, const LocalRuler& ruler) {
    return spanSearch({SearchKind::PointsPoints, p, &q, nullptr}, infinity, ruler);
}

double distancePointsLine(const LonLatPoints& p, const LonLatPoints& line, double best, const LocalRuler& ruler) {
    return spanSearch({SearchKind::PointsLine, p, &line, nullptr}, best, ruler);
}

double distancePointsPolygon(const LonLatPoints& p, const LonLatPolygon& polygon, double best,
                             const LocalRuler& ruler) {
    return spanSearch({SearchKind::PointsPolygon, p, nullptr, &polygon}, best, ruler);
}

double distanceLineLine(const LonLatPoints& l, const LonLatPoints& m, double best, const LocalRuler& ruler) {
    return spanSearch({SearchKind::LineLine, l, &m, nullptr}, best, ruler);
}

double distanceLinePolygon(const LonLatPoints& line, const LonLatPolygon& polygon, double best,
                           const LocalRuler& ruler) {
    return spanSearch({SearchKind::LinePolygon, line, nullptr, &polygon}, best, ruler);
}

double distancePolygonPolygon(const LonLatPolygon& f, const LonLatPolygon& g, double best, const LocalRuler& ruler) {
    const LonLatBox fBox = polygonBox(f);
    const LonLatBox gBox = polygonBox(g);
    // With a finite cap, boxes at least that far apart settle the result without looking at a
    // vertex or edge.
    if (best != infinity && boxDistance(fBox, gBox, ruler) >= best)
        return best;
    // A polygon lying inside the other has no crossing edges, so vertices must be tested before
    // the edge walk. One polygon's vertices are enough, and the box test decides which.
    if (boxWithinBox(fBox, gBox)) {
        for (const auto& ring : f)
            for (const auto& p : ring)
                if (pointWithinPolygon(p, g, true))
                    return 0.0;
    } else {
        for (const auto& ring : g)
            for (const auto& p : ring)
                if (pointWithinPolygon(p, f, true))
                    return 0.0;
    }
    double d = infinity;
    const bool crossed = forEachRingEdge(f, [&](const LonLat& a, const LonLat& b) {
        return forEachRingEdge(g, [&](const LonLat& c, const LonLat& e) {
            if (segmentsIntersect(a, b, c, e))
                return true;
            d = std::min(d, distanceSegmentSegment(a, b, c, e, ruler));
            return false;
        });
    });
    // d is not limited by best, so the result can be above the cap and callers have to take the
    // minimum themselves.
    return crossed ? 0.0 : d;
}

}  // namespace vdr::style
