/*
 * Checks the step that turns longitude and latitude into points of the unit square, and the
 * simplification that gives each point an importance. Projection also fills in what later cuts
 * rely on: line length, ring area, box, point count and, on request, new ids. Importance is a
 * squared distance from a chord, set only where it exceeds the tolerance, and end points hold 1.0
 * so that they stay. The simplification tests call simplifyTilerLine directly on a range of
 * indices, both ends included.
 */
#include <vdr/geometry/tiler_feature.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace vdr;

namespace {

GeoFeature feature(GeoGeometry geometry, FeatureIdentifier id = {}) {
    return GeoFeature{std::move(geometry), PropertyMap{{"name", "a"}}, std::move(id)};
}

// Marks the ends the way projection does; simplifyTilerLine sets only points between them, and
// these start at 0.
TilerLineString pointsLine(std::initializer_list<std::pair<double, double>> xy) {
    TilerLineString line;
    for (auto [x, y] : xy)
        line.push_back({x, y, 0.0});
    line.front().importance = 1.0;
    line.back().importance = 1.0;
    return line;
}

}  // namespace

TEST(TilerProjection, PointsLandOnTheUnitSquare) {
    struct Case {
        double lon, lat, x, y;
    };
    const Case cases[] = {
        {0, 0, 0.5, 0.5},  {-180, 0, 0.0, 0.5}, {180, 0, 1.0, 0.5},
        {0, 90, 0.5, 0.0}, {0, -90, 0.5, 1.0},  {190, 0, 190.0 / 360.0 + 0.5, 0.5},  // not clamped in x
    };
    // At latitudes 90 and -90 the Mercator formula runs to infinity, so y has to be clamped to 0
    // and 1. Longitude 190 gives x = 190 / 360 + 0.5, about 1.0278, which lets shapes cross the
    // antimeridian unbroken.
    for (const auto& c : cases) {
        const TilerPoint p = projectTilerPoint(c.lon, c.lat);
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.lon;
        EXPECT_NEAR(p.y, c.y, 1e-12) << c.lat;
        EXPECT_EQ(p.importance, 0.0);
    }
    EXPECT_NEAR(projectTilerPoint(190, 0).x, 1.0278, 1e-4);
    // This latitude lies just beyond the top of the Web Mercator square, so y must come out as 0
    // or a hair above it, not negative.
    const double nearTop = projectTilerPoint(0, 85.05113).y;
    EXPECT_GE(nearTop, 0.0);
    EXPECT_LT(nearTop, 1e-6);
}

TEST(TilerProjection, TwoPointLineKeepsBothEnds) {
    const auto out = projectTilerFeatures({feature(LineString<double>{{0, 0}, {90, 0}})}, 0.0, false);
    ASSERT_EQ(out.size(), 1u);
    const auto& line = out[0].geometry.get<TilerLineString>();
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0].importance, 1.0);
    EXPECT_EQ(line[1].importance, 1.0);
    EXPECT_DOUBLE_EQ(line.length, 0.25);
    EXPECT_EQ(line.clipStart, 0.0);
    EXPECT_EQ(line.clipEnd, line.length);
    EXPECT_EQ(out[0].pointCount, 2u);
    EXPECT_EQ(out[0].properties->at("name"), FeatureValue("a"));
}

TEST(TilerSimplification, MarksOnlyPointsBeyondTheTolerance) {
    auto collinear = pointsLine({{0, 0}, {0.5, 0}, {1, 0}});
    // The middle point has distance 0 and the tolerance is 0, so the comparison has to be strict
    // for it to stay unmarked.
    simplifyTilerLine(collinear, 0, 2, 0.0);
    EXPECT_EQ(collinear[1].importance, 0.0);

    auto bent = pointsLine({{0, 0}, {0.5, 0.1}, {1, 0}});
    // The tolerance is compared with the squared distance: 0.1 squared is 0.01, above 0.001, while
    // the 0.01 of the next case squares to 0.0001 and is left at 0.
    simplifyTilerLine(bent, 0, 2, 0.001);
    EXPECT_NEAR(bent[1].importance, 0.01, 1e-15);

    auto slight = pointsLine({{0, 0}, {0.5, 0.01}, {1, 0}});
    simplifyTilerLine(slight, 0, 2, 0.001);
    EXPECT_EQ(slight[1].importance, 0.0);
}

TEST(TilerSimplification, TiesGoToThePointNearestTheMiddle) {
    auto line = pointsLine({{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}});
    // Points 1, 2 and 3 are all 1 away from the chord on y = 0, and index 2 wins as the middle.
    // Point 1 is then measured against the chord from (0, 0) to (2, 1), which gives a squared
    // distance of 1 / 5 = 0.2.
    simplifyTilerLine(line, 0, 4, 0.01);
    EXPECT_EQ(line[2].importance, 1.0);  // squared distance 1 from the chord
    // The outer two are measured against the new chords 0-2 and 2-4 afterwards.
    EXPECT_GT(line[1].importance, 0.0);
    EXPECT_LT(line[1].importance, 1.0);
    EXPECT_GT(line[3].importance, 0.0);
    EXPECT_LT(line[3].importance, 1.0);

    // A range that starts further on splits at its own middle as well.
    auto shifted = pointsLine({{9, 9}, {9, 9}, {9, 9}, {9, 9}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}});
    // The middle of 4 to 8 is index 6. Half the range length, taken without adding the start,
    // would be 2, and the tied point nearest to that is 5.
    simplifyTilerLine(shifted, 4, 8, 0.01);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(shifted[4 + i].importance, line[i].importance) << i;
}

// A line back and forth between two meridians: every other chord is vertical and all the points across from it
// tie, so each range must split at its middle or the pass peels one point at a time (minutes for this line).
TEST(TilerSimplification, AZigzagBetweenTwoMeridiansSplitsAtTheMiddle) {
    const int n = 200000;
    TilerLineString line;
    for (int i = 0; i < n; ++i)
        line.push_back({i % 2 ? 0.25 : 0.75, 0.1 + 0.8 * i / n, 0.0});
    const auto start = std::chrono::steady_clock::now();
    // The tolerance is tiny so that each inner point counts. In a range of four points the nearest
    // one is still about 8e-6 from the chord, or 6.4e-11 squared, far above 1e-18.
    simplifyTilerLine(line, 0, n - 1, 1e-18);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    std::size_t picked = 0;
    for (const auto& point : line)
        picked += point.importance > 0 ? 1 : 0;
    // The line was built without marking its ends, so the two end points still hold 0 and are not
    // counted.
    EXPECT_EQ(picked, std::size_t(n - 2));
}

TEST(TilerProjection, RingAreaSkipsTheClosingTerm) {
    auto ringOf = [](std::initializer_list<std::pair<double, double>> xy) {
        LinearRing<double> ring;
        for (auto [x, y] : xy)
            ring.push_back({x, y});
        return ring;
    };
    // Longitudes and latitudes whose projection is the quarter-square points.
    auto lat = [](double y) { return std::atan(std::sinh((0.5 - y) * 2 * M_PI)) * 180 / M_PI; };
    auto lon = [](double x) { return (x - 0.5) * 360; };
    const auto closed = ringOf({{lon(0.25), lat(0.25)},
                                {lon(0.5), lat(0.25)},
                                {lon(0.5), lat(0.5)},
                                {lon(0.25), lat(0.5)},
                                {lon(0.25), lat(0.25)}});
    auto open = closed;
    open.pop_back();
    // The closed ring gives 0.25 * 0.25 = 0.0625. In the open one the term from (0.25, 0.5) back
    // to (0.25, 0.25), which is -0.0625, is missing, so the sum is 0.1875 instead of 0.125 and
    // half of it is 0.09375.
    const auto out = projectTilerFeatures({feature(Polygon<double>{closed}), feature(Polygon<double>{open})}, 0, false);
    EXPECT_NEAR(out[0].geometry.get<TilerPolygon>()[0].area, 0.0625, 1e-12);
    EXPECT_NEAR(out[1].geometry.get<TilerPolygon>()[0].area, 0.09375, 1e-12);
    EXPECT_EQ(out[0].pointCount, 5u);
}

TEST(TilerProjection, GeneratedIdsAndEmptyGeometry) {
    const auto out = projectTilerFeatures({feature(Point<double>{0, 0}, "x"), feature(EmptyGeometry{}, 7),
                                           feature(MultiPoint<double>{{0, 0}, {10, 10}}, 3.5)},
                                          0, true);
    // With the last argument true the ids "x", 7 and 3.5 give way to the positions 0, 1 and 2.
    ASSERT_EQ(out.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(out[i].id, FeatureIdentifier(i));
    EXPECT_EQ(out[1].pointCount, 0u);
    // Without points the box keeps its starting values, minimum above maximum, which the clip code
    // reads as inside a band.
    EXPECT_EQ(out[1].bbox.minX, 2.0);
    EXPECT_EQ(out[1].bbox.minY, 1.0);
    EXPECT_EQ(out[1].bbox.maxX, -1.0);
    EXPECT_EQ(out[1].bbox.maxY, 0.0);
    EXPECT_EQ(out[2].pointCount, 2u);
    EXPECT_DOUBLE_EQ(out[2].bbox.minX, 0.5);
    EXPECT_GT(out[2].bbox.maxX, 0.5);
    EXPECT_LT(out[2].bbox.minY, 0.5);
    EXPECT_DOUBLE_EQ(out[2].bbox.maxY, 0.5);

    const auto kept = projectTilerFeatures({feature(Point<double>{0, 0}, "x")}, 0, false);
    EXPECT_EQ(kept[0].id, FeatureIdentifier("x"));
}

TEST(TilerProjection, CollectionsAreProjectedMemberByMember) {
    MultiGeometry<double> collection{Point<double>{0, 0}, LineString<double>{{0, 0}, {10, 0}, {20, 0}},
                                     MultiGeometry<double>{Point<double>{90, 0}}};
    const auto out = projectTilerFeatures({feature(collection)}, 0, false);
    const auto& members = out[0].geometry.get<TilerGeometryCollection>();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[1].get<TilerLineString>()[1].importance, 0.0);
    EXPECT_DOUBLE_EQ(members[2].get<TilerGeometryCollection>()[0].get<TilerPoint>().x, 0.75);
    // Points are counted through nested collections: 1 + 3 + 1.
    EXPECT_EQ(out[0].pointCount, 5u);
}
