/*
 * Turns longitude/latitude features into world-unit features whose line and ring points each carry
 * a rank, so that a tile can later thin them with one comparison per point. projectTilerFeatures
 * sends each geometry through projectGeometry, which measures length or area on the full point
 * list and has simplifyTilerLine write the ranks. No point is removed here. The TilerFeature
 * constructor then derives the box and the point count from the finished geometry. Tolerances are
 * squared once at the entry, because distances are compared in squared form throughout.
 */
#include <vdr/geometry/tiler_feature.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vdr {

namespace {

void widen(TilerBox& box, std::uint32_t& count, const TilerPoint& p) {
    box.minX = std::min(box.minX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxX = std::max(box.maxX, p.x);
    box.maxY = std::max(box.maxY, p.y);
    ++count;
}

// Reaches every vertex by nesting depth, so the repeated closing point of a ring is counted too.
// Collections recurse through this overload, and an empty geometry matches no branch and adds
// nothing.
void widen(TilerBox& box, std::uint32_t& count, const TilerGeometry& geometry) {
    geometry.visit([&](const auto& g) {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, TilerPoint>) {
            widen(box, count, g);
        } else if constexpr (std::is_same_v<T, TilerLineString> || std::is_same_v<T, TilerMultiPoint> ||
                             std::is_same_v<T, TilerLinearRing>) {
            for (const auto& p : g)
                widen(box, count, p);
        } else if constexpr (std::is_same_v<T, TilerPolygon> || std::is_same_v<T, TilerMultiLineString>) {
            for (const auto& line : g)
                for (const auto& p : line)
                    widen(box, count, p);
        } else if constexpr (std::is_same_v<T, TilerMultiPolygon>) {
            for (const auto& polygon : g)
                for (const auto& ring : polygon)
                    for (const auto& p : ring)
                        widen(box, count, p);
        } else if constexpr (std::is_same_v<T, TilerGeometryCollection>) {
            for (const auto& member : g)
                widen(box, count, member);
        }
    });
}

// Projects p onto the line through a and b and clamps to the segment. With a = (0, 0) and b = (4,
// 0), p = (1, 2) gives t = 0.25 and a result of 4, while p = (5, 2) gives t = 1.25, is measured
// from b and yields 1 + 4 = 5.
double squaredSegmentDistance(const TilerPoint& p, const TilerPoint& a, const TilerPoint& b) {
    double x = a.x;
    double y = a.y;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    // A closed ring starts with a and b equal. Skipping the division then avoids 0/0 and measures
    // the plain distance to a.
    if (dx != 0.0 || dy != 0.0) {
        const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
        if (t > 1.0) {
            x = b.x;
            y = b.y;
        } else if (t > 0.0) {
            x += dx * t;
            y += dy * t;
        }
    }
    const double ex = p.x - x;
    const double ey = p.y - y;
    return ex * ex + ey * ey;
}

template <typename Points>
void projectPoints(const std::vector<Point<double>>& input, Points& out) {
    out.reserve(input.size());
    for (const auto& p : input)
        out.push_back(projectTilerPoint(p.x, p.y));
}

// The empty check must come first: front() needs an element, and size() - 1 would wrap around. The
// length covers all points, so it doesn't depend on the tolerance.
TilerLineString projectLine(const LineString<double>& line, double sqTolerance) {
    TilerLineString out;
    if (line.empty())
        return out;
    projectPoints(line, out);
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        out.length += std::hypot(out[i + 1].x - out[i].x, out[i + 1].y - out[i].y);
    // Both ends are ranked by hand because simplifyTilerLine never writes them. Left at 0, they
    // would be dropped by every tile.
    out.front().importance = 1.0;
    out.back().importance = 1.0;
    simplifyTilerLine(out, 0, out.size() - 1, sqTolerance);
    out.clipStart = 0.0;
    out.clipEnd = out.length;
    return out;
}

TilerLinearRing projectRing(const LinearRing<double>& ring, double sqTolerance) {
    TilerLinearRing out;
    if (ring.empty())
        return out;
    projectPoints(ring, out);
    // Shoelace sum over neighbouring points. No term joins the last point to the first, so the
    // ring has to repeat its first point at the end. A square of side 0.5 from the origin sums to
    // 0.25 + 0.25, giving an area of 0.25; abs() discards the winding direction.
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        sum += out[i].x * out[i + 1].y - out[i + 1].x * out[i].y;
    out.area = std::abs(sum) / 2.0;
    out.front().importance = 1.0;
    out.back().importance = 1.0;
    simplifyTilerLine(out, 0, out.size() - 1, sqTolerance);
    return out;
}

TilerPolygon projectPolygon(const Polygon<double>& polygon, double sqTolerance) {
    TilerPolygon out;
    out.reserve(polygon.size());
    for (const auto& ring : polygon)
        out.push_back(projectRing(ring, sqTolerance));
    return out;
}

TilerGeometry projectGeometry(const GeoGeometry& geometry, double sqTolerance) {
    // The branches build different types, so the explicit return type gives visit a single one.
    return geometry.visit([&](const auto& g) -> TilerGeometry {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, EmptyGeometry>) {
            return EmptyGeometry{};
        } else if constexpr (std::is_same_v<T, Point<double>>) {
            return projectTilerPoint(g.x, g.y);
        } else if constexpr (std::is_same_v<T, LineString<double>>) {
            return projectLine(g, sqTolerance);
        } else if constexpr (std::is_same_v<T, Polygon<double>>) {
            return projectPolygon(g, sqTolerance);
        } else if constexpr (std::is_same_v<T, MultiPoint<double>>) {
            TilerMultiPoint out;
            projectPoints(g, out);
            return out;
        } else if constexpr (std::is_same_v<T, MultiLineString<double>>) {
            TilerMultiLineString out;
            out.reserve(g.size());
            for (const auto& line : g)
                out.push_back(projectLine(line, sqTolerance));
            return out;
        } else if constexpr (std::is_same_v<T, MultiPolygon<double>>) {
            TilerMultiPolygon out;
            out.reserve(g.size());
            for (const auto& polygon : g)
                out.push_back(projectPolygon(polygon, sqTolerance));
            return out;
        } else {
            TilerGeometryCollection out;
            out.reserve(g.size());
            for (const auto& member : g)
                out.push_back(projectGeometry(member, sqTolerance));
            return out;
        }
    });
}

}  // namespace

TilerFeature::TilerFeature(TilerGeometry geometry_, std::shared_ptr<const PropertyMap> properties_,
                           FeatureIdentifier id_)
    : geometry(std::move(geometry_)), properties(std::move(properties_)), id(std::move(id_)) {
    // Reads the member, not geometry_, which has been moved from by now.
    widen(bbox, pointCount, geometry);
}

// Web Mercator. Latitude 0 gives y = 0.5; at the poles the logarithm runs to infinity and the
// clamp brings y to 0 in the north and 1 in the south. Longitude isn't clamped, so x can leave [0,
// 1].
TilerPoint projectTilerPoint(double longitude, double latitude) {
    const double s = std::sin(latitude * std::numbers::pi / 180.0);
    double y = 0.5 - 0.25 * std::log((1.0 + s) / (1.0 - s)) / std::numbers::pi;
    y = y > 1.0 ? 1.0 : (y < 0.0 ? 0.0 : y);
    return {longitude / 360.0 + 0.5, y, 0.0};
}

TilerFeatures projectTilerFeatures(const std::vector<GeoFeature>& features, double tolerance, bool generateIds) {
    TilerFeatures out;
    out.reserve(features.size());
    std::uint64_t running = 0;
    const double sqTolerance = tolerance * tolerance;
    for (const auto& feature : features) {
        FeatureIdentifier id = feature.id;
        // Generated ids replace those of the input and count from 0 in input order.
        if (generateIds)
            id = running++;
        out.emplace_back(projectGeometry(feature.geometry, sqTolerance),
                         std::make_shared<const PropertyMap>(feature.properties), std::move(id));
    }
    return out;
}

TilerFeatures projectTilerFeatures(std::vector<GeoFeature>&& features, double tolerance, bool generateIds) {
    TilerFeatures out;
    out.reserve(features.size());
    std::uint64_t running = 0;
    const double sqTolerance = tolerance * tolerance;
    for (auto& feature : features) {
        FeatureIdentifier id = generateIds ? FeatureIdentifier(running++) : std::move(feature.id);
        TilerGeometry projected = projectGeometry(feature.geometry, sqTolerance);
        // Each input geometry goes as soon as it is projected, so the two
        // forms of the data are never held whole at once.
        feature.geometry = GeoGeometry();
        out.emplace_back(std::move(projected), std::make_shared<const PropertyMap>(std::move(feature.properties)),
                         std::move(id));
    }
    // Swapping with an empty vector releases the caller's buffer as well, which clear() wouldn't
    // do.
    std::vector<GeoFeature>().swap(features);
    return out;
}

// Picks the point farthest from the chord first-last, records its squared distance and repeats on
// both sides. For (0,0), (1,0), (2,2), (3,0), (4,0) and sqTolerance 0.1, the middle point gets 4,
// then its two neighbours get 0.5 each.
void simplifyTilerLine(std::vector<TilerPoint>& points, std::size_t first, std::size_t last, double sqTolerance) {
    while (first + 1 < last) {
        const TilerPoint a = points[first];
        const TilerPoint b = points[last];
        double maxSq = sqTolerance;
        std::size_t index = 0;
        // The middle as an absolute index: counted from 0 instead, ties in every range but the first would go to
        // its first point, peeling one point per pass (quadratic on a line zigzagging between two meridians).
        const std::ptrdiff_t mid = std::ptrdiff_t(first) + std::ptrdiff_t(last - first) / 2;
        std::ptrdiff_t bestToMid = std::ptrdiff_t(last - first);
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = squaredSegmentDistance(points[i], a, b);
            if (d > maxSq) {
                index = i;
                maxSq = d;
            } else if (d == maxSq) {
                // Ties go to the point nearest the middle, which keeps the recursion shallow.
                const std::ptrdiff_t toMid = std::abs(std::ptrdiff_t(i) - mid);
                if (toMid < bestToMid) {
                    index = i;
                    bestToMid = toMid;
                }
            }
        }
        // The test is on maxSq, not on index, since a distance exactly equal to the tolerance sets
        // index without being far enough. Points passed over here keep importance 0.
        if (!(maxSq > sqTolerance))
            return;
        points[index].importance = maxSq;
        if (index - first > 1)
            simplifyTilerLine(points, first, index, sqTolerance);
        // The right part is handled by the loop instead of a second call, so only left parts use
        // stack.
        first = index;
    }
}

}  // namespace vdr
