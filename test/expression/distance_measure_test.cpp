/*
 * Checks the distance functions for points, lines and polygons given in degrees and measured in
 * metres. A ruler fitted to one latitude does the conversion, and the functions under test take it
 * as an argument. The early tests use small shapes whose answers can be worked out by hand. The
 * later ones compare the span search with plain loops over random shapes, and finally with
 * geodesic distances from a fixture.
 */
#include <vdr/style/expression/distance_measure.hpp>
#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/rapidjson.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace vdr::style {
namespace {

using vdr::test::LogCapture;

// Passed as the caller's best distance, this means that nothing has been measured yet, so no
// candidate is ruled out.
constexpr double inf = std::numeric_limits<double>::infinity();

// The ring has five points because the first corner is repeated to close it.
LonLatPolygon square(double x0, double y0, double x1, double y1) {
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}

TEST(DistanceMeasure, RulerFollowsTheEllipsoidAndTakesTheShorterWayRound) {
    const auto equator = LocalRuler::forLatitude(0);
    // kx and ky are metres per degree of longitude and latitude. At 60 degrees the ellipsoid makes
    // the ratio of kx to the equator's about 0.5013 rather than cos 60 = 0.5, which the tolerance
    // of 0.002 allows for.
    EXPECT_DOUBLE_EQ(equator.kx, 111319.49079327357);
    EXPECT_NEAR(equator.ky, 110574.3, 0.1);  // the meridian degree at the equator
    const auto north = LocalRuler::forLatitude(60);
    EXPECT_NEAR(north.kx / equator.kx, 0.5, 0.002);
    // 200 degrees apart is 160 the other way.
    EXPECT_DOUBLE_EQ(equator.distance({-100, 0}, {100, 0}), equator.distance({0, 0}, {160, 0}));
}

TEST(DistanceMeasure, NearestOnLineKeepsTheFirstOfEqualSegments) {
    const auto ruler = LocalRuler::forLatitude(0);
    // Two parallel segments at the same distance from the point.
    const LonLatPoints line = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    // Segments 0 and 2 are both one degree of latitude away, about 110574 m. Segment 1 is one
    // degree of longitude away, about 111319 m, so the tie is between 0 and 2 and the first one
    // wins.
    const auto nearest = ruler.nearestOnLine(line, {0, 0});
    EXPECT_EQ(nearest.index, 0u);
    EXPECT_DOUBLE_EQ(nearest.point.x, 0);
    EXPECT_DOUBLE_EQ(nearest.point.y, 1);
    EXPECT_DOUBLE_EQ(nearest.t, 0.5);
    // Beyond the end the point and t clamp to it.
    const auto past = ruler.nearestOnLine(LonLatPoints{{0, 0}, {1, 0}}, {3, 0});
    EXPECT_DOUBLE_EQ(past.point.x, 1);
    EXPECT_DOUBLE_EQ(past.t, 1);
    // A single point forms no segment, so the result keeps its default point (0, 0) and not the
    // line's own point.
    const auto none = ruler.nearestOnLine(LonLatPoints{{5, 5}}, {3, 0});
    EXPECT_EQ(none.point, LonLat(0, 0));
}

TEST(DistanceMeasure, BoxDistanceIsZeroForOverlapsAndNaNForEmptyBoxes) {
    const auto ruler = LocalRuler::forLatitude(0);
    LonLatBox a, b, empty;
    extendBoundingBox(a, {0, 0});
    extendBoundingBox(a, {2, 2});
    extendBoundingBox(b, {1, 1});
    extendBoundingBox(b, {5, 1});
    // The boxes share the strip from x = 1 to 2 at y = 1. A box that was never extended has no
    // position, so its distance is NaN, and comparing that with any number is false.
    EXPECT_EQ(boxDistance(a, b, ruler), 0);
    EXPECT_TRUE(std::isnan(boxDistance(a, empty, ruler)));
    LonLatBox c;
    extendBoundingBox(c, {5, 6});
    // The gaps are 5 - 2 = 3 degrees across and 6 - 2 = 4 up, the same as between these two
    // points.
    EXPECT_DOUBLE_EQ(boxDistance(a, c, ruler), ruler.distance({0, 0}, {3, 4}));
}

TEST(DistanceMeasure, SpansSplitByTheirRules) {
    struct Case {
        // Both ends of a span are inclusive, so {4, 4} holds one point and {5, 4} is empty.
        PointSpan span;
        bool line;
        bool hasFirst, hasSecond;
        PointSpan first, second;
    } cases[] = {
        {{0, 100}, false, true, true, {0, 49}, {50, 100}},  // 101 points: 50 and 51
        {{0, 50}, true, true, true, {0, 25}, {25, 50}},     // a line shares its middle point
        {{7, 8}, true, true, false, {7, 8}, {}},            // two line points are not split
        {{4, 4}, false, true, false, {4, 4}, {}},
        {{5, 4}, false, false, false, {}, {}},
        {{5, 4}, true, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto halves = c.line ? splitLineSpan(c.span) : splitPointSpan(c.span);
        ASSERT_EQ(halves.hasFirst, c.hasFirst);
        ASSERT_EQ(halves.hasSecond, c.hasSecond);
        // An absent half has no meaningful ends, so its ends are compared only when it exists.
        if (c.hasFirst) {
            EXPECT_TRUE(halves.first.first == c.first.first && halves.first.last == c.first.last);
        }
        if (c.hasSecond) {
            EXPECT_TRUE(halves.second.first == c.second.first && halves.second.last == c.second.last);
        }
    }
}

TEST(DistanceMeasure, TouchingAndCrossingGiveZero) {
    const auto ruler = LocalRuler::forLatitude(0);
    const auto poly = square(0, 0, 1, 1);
    // Points on the border count as inside, as do lines that end on it and polygons that share an
    // edge. The comparisons are exact, since these cases must give 0 and not merely a tiny
    // distance.
    EXPECT_EQ(distancePointPolygon({1, 0.5}, poly, ruler), 0);
    EXPECT_EQ(distancePointPolygon({0.5, 0.5}, poly, ruler), 0);
    EXPECT_EQ(distanceLinePolygon({{2, 0.5}, {1, 0.5}}, poly, inf, ruler), 0);
    EXPECT_EQ(distanceLinePolygon({{-1, 0.5}, {2, 0.5}}, poly, inf, ruler), 0);  // passes through
    EXPECT_EQ(distanceLineLine({{0, 0}, {1, 1}}, {{0, 1}, {1, 0}}, inf, ruler), 0);
    EXPECT_EQ(distancePolygonPolygon(square(0.2, 0.2, 0.4, 0.4), poly, inf, ruler), 0);
    EXPECT_EQ(distancePolygonPolygon(poly, square(1, 0, 2, 1), inf, ruler), 0);
    EXPECT_NEAR(distancePointPolygon({2, 0.5}, poly, ruler), ruler.kx, 1e-6);
    // An unclosed ring is measured to its closing edge too.
    const LonLatPolygon open = {{{1, 1}, {0, 1}, {0, 0}, {1, 0}}};
    // The closing edge runs from (1, 0) back to (1, 1), half a degree from the point. Without it
    // the nearest places would be the corners, about 0.71 degrees away.
    EXPECT_NEAR(distancePointPolygon({1.5, 0.5}, open, ruler), 0.5 * ruler.kx, 1e-6);
}

TEST(DistanceMeasure, PolygonPolygonUsesTheCallersBestOnlyWhenFinite) {
    const auto ruler = LocalRuler::forLatitude(0);
    const auto a = square(0, 0, 1, 1);
    const auto b = square(3, 0, 4, 1);
    const double gap = distancePolygonPolygon(a, b, inf, ruler);
    // The gap from x = 1 to x = 3 is two degrees, about 222639 m. A best of 1000 is already below
    // the distance between the boxes, so it is returned without measuring the polygons.
    EXPECT_NEAR(gap, 2 * ruler.kx, 1e-6);
    EXPECT_EQ(distancePolygonPolygon(a, b, 1000.0, ruler), 1000.0);  // box distance not smaller
    // A best that the boxes may still beat is not returned; the result is the measured gap.
    EXPECT_NEAR(distancePolygonPolygon(a, b, 1e9, ruler), gap, 1e-6);
}

// Brute-force references over whole inputs.
double brutePointsPoints(const LonLatPoints& p, const LonLatPoints& q, const LocalRuler& r) {
    double d = inf;
    for (const auto& a : p)
        for (const auto& b : q)
            d = std::min(d, r.distance(a, b));
    return d;
}
// The references share the basic distance functions with the search, so they check which pairs the
// search visits and not the basic formulas.
double brutePointsLine(const LonLatPoints& p, const LonLatPoints& l, const LocalRuler& r) {
    double d = inf;
    for (const auto& a : p)
        d = std::min(d, distancePointLine(a, l, r));
    return d;
}
double bruteLineLine(const LonLatPoints& l, const LonLatPoints& m, const LocalRuler& r) {
    double d = inf;
    // Writing the bound as i + 1 < size also covers an empty line, where size - 1 would wrap round
    // to a huge unsigned number.
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        for (std::size_t j = 0; j + 1 < m.size(); ++j) {
            if (segmentsIntersect(l[i], l[i + 1], m[j], m[j + 1]))
                return 0;
            d = std::min(d, distanceSegmentSegment(l[i], l[i + 1], m[j], m[j + 1], r));
        }
    return d;
}
double brutePointsPolygon(const LonLatPoints& p, const LonLatPolygon& g, const LocalRuler& r) {
    double d = inf;
    for (const auto& a : p)
        d = std::min(d, distancePointPolygon(a, g, r));
    return d;
}
double bruteLinePolygon(const LonLatPoints& l, const LonLatPolygon& g, const LocalRuler& r) {
    // A line wholly inside the polygon crosses no edge, and the loops below would report its
    // distance to the border. Testing its points first gives 0 instead.
    for (const auto& a : l)
        if (pointWithinPolygon(a, g, true))
            return 0;
    double d = inf;
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        for (const auto& ring : g)
            for (std::size_t j = 0; j < ring.size(); ++j) {
                // For j = 0 the edge runs from the last point to the first. In a closed ring that
                // edge has no length, and in an open one it is the closing edge.
                const auto& a = ring[j == 0 ? ring.size() - 1 : j - 1];
                if (segmentsIntersect(l[i], l[i + 1], a, ring[j]))
                    return 0;
                d = std::min(d, distanceSegmentSegment(l[i], l[i + 1], a, ring[j], r));
            }
    return d;
}

LonLatPoints randomPoints(std::mt19937_64& rng, std::size_t n, double cx, double cy, double spread) {
    std::normal_distribution<double> offset(0, spread);
    LonLatPoints points;
    for (std::size_t i = 0; i < n; ++i)
        points.push_back({cx + offset(rng), cy + offset(rng)});
    return points;
}

// The first point is fixed at (cx, cy) and the loop adds n - 1 more, each at most step away from
// the last on either axis. A line needs n of 2 or more to have a segment.
LonLatPoints randomWalk(std::mt19937_64& rng, std::size_t n, double cx, double cy, double step) {
    std::uniform_real_distribution<double> move(-step, step);
    LonLatPoints line{{cx, cy}};
    for (std::size_t i = 1; i < n; ++i)
        line.push_back({line.back().x + move(rng), line.back().y + move(rng)});
    return line;
}

LonLatPolygon randomPolygon(std::mt19937_64& rng, double cx, double cy, double radius, int vertices) {
    // Radii vary between half and full while the angle only increases, so the outline goes once
    // round the centre and does not cross itself. This needs at least three vertices.
    std::uniform_real_distribution<double> r(0.5 * radius, radius);
    LinearRing<double> ring;
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * M_PI * i / vertices;
        const double k = r(rng);
        ring.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
    }
    ring.push_back(ring.front());
    return {ring};
}

TEST(DistanceMeasure, SpanSearchEqualsBruteForceOnRandomInputs) {
    // The fixed seed makes runs repeatable with one toolchain. The standard leaves the
    // distributions' algorithms open, so another library may draw different shapes.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> far(-1.5, 1.5);
    std::uniform_int_distribution<std::size_t> count(1, 400);
    for (int round = 0; round < 25; ++round) {
        const double lat = std::uniform_real_distribution<double>(-60, 60)(rng);
        const auto ruler = LocalRuler::forLatitude(lat);
        const auto p = randomPoints(rng, count(rng), 10, lat, 0.3);
        // Centres shift by up to 1.5 degrees against a spread of 0.3, so some rounds overlap and
        // others lie well apart.
        const auto q = randomPoints(rng, count(rng), 10 + far(rng), lat + far(rng), 0.3);
        // The count starts at 1, so adding one guarantees at least one segment; the polygon's + 3
        // likewise keeps it from being degenerate.
        const auto l = randomWalk(rng, count(rng) + 1, 10 + far(rng), lat + far(rng), 0.05);
        const auto m = randomWalk(rng, count(rng) + 1, 10 + far(rng), lat + far(rng), 0.05);
        const auto g = randomPolygon(rng, 10 + far(rng), lat + far(rng), 0.4, int(count(rng)) + 3);
        SCOPED_TRACE(round);
        EXPECT_DOUBLE_EQ(distancePointsPoints(p, q, ruler), brutePointsPoints(p, q, ruler));
        EXPECT_DOUBLE_EQ(distancePointsLine(p, l, inf, ruler), brutePointsLine(p, l, ruler));
        EXPECT_DOUBLE_EQ(distanceLineLine(l, m, inf, ruler), bruteLineLine(l, m, ruler));
        EXPECT_DOUBLE_EQ(distancePointsPolygon(p, g, inf, ruler), brutePointsPolygon(p, g, ruler));
        EXPECT_DOUBLE_EQ(distanceLinePolygon(l, g, inf, ruler), bruteLinePolygon(l, g, ruler));
        // A caller's best that is already smaller comes back unchanged.
        EXPECT_EQ(distanceLineLine(l, m, 1e-9, ruler), std::min(1e-9, bruteLineLine(l, m, ruler)));
    }
}

TEST(DistanceMeasure, SpanSearchNeverLogs) {
    // The capture has to exist before the search runs. Inputs of 1000 and 500 points give the
    // search long spans to divide, and the distance itself is not used.
    LogCapture log;
    std::mt19937_64 rng(3);
    const auto ruler = LocalRuler::forLatitude(45);
    distancePointsLine(randomPoints(rng, 1000, 0, 45, 1), randomWalk(rng, 500, 3, 45, 0.01), inf, ruler);
    EXPECT_EQ(log.text().find("Index is out of range"), std::string::npos);
}

// A point becomes a list of one, and everything else is read as a line, so a polygon must not be
// passed in.
LonLatPoints pointsOf(const GeoGeometry& g) {
    if (g.is<Point<double>>())
        return {g.get<Point<double>>()};
    return g.get<LineString<double>>();
}

// The ruler is a flat-earth approximation fitted at the latitude of the
// feature's first point, so its error grows with the latitude span times the
// tangent of the latitude: within 0.3 % of the WGS 84 geodesic for these
// cases of up to 30 km and 0.15 degrees of latitude.
TEST(DistanceMeasure, AgreesWithTheGeodesicWithinTheRulersTolerance) {
    std::ifstream in(VELDRA_FIXTURES "/expression/geodesic_distances.json");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    JsonDocument document;
    document.Parse(text.str().c_str());
    ASSERT_FALSE(document.HasParseError());
    int checked = 0;
    for (const auto& c : document["cases"].GetArray()) {
        const std::string kind = c["kind"].GetString();
        const auto feature = parseGeoJsonGeometry(c["feature"]);
        const auto argument = parseGeoJsonGeometry(c["argument"]);
        const double expected = c["metres"].GetDouble();
        const auto f = pointsOf(feature);
        // The ruler takes its latitude from the feature's first point, so the feature must not be
        // empty.
        const auto ruler = LocalRuler::forLatitude(f.front().y);
        double measured = 0;
        // The feature supplies the points in the first two kinds and the line in the last. A kind
        // that matches neither name is measured as line against polygon.
        if (kind == "point-point")
            measured = distancePointsPoints(f, pointsOf(argument), ruler);
        else if (kind == "point-line")
            measured = distancePointsLine(f, pointsOf(argument), inf, ruler);
        else
            measured = distanceLinePolygon(f, argument.get<LonLatPolygon>(), inf, ruler);
        // The tolerance is relative: 10000 m may be off by 30 m.
        EXPECT_NEAR(measured, expected, 3e-3 * expected) << kind << " case " << checked;
        ++checked;
    }
    // Counting the cases makes the test fail if the fixture is cut short or empty, when the loop
    // alone would pass.
    EXPECT_EQ(checked, 15);
}

}  // namespace
}  // namespace vdr::style
