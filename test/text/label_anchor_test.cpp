#include <vdr/layout/label_anchor.hpp>

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace vdr;

namespace {

constexpr float degrees = float(M_PI / 180.0);

std::vector<float> xs(const LabelAnchors& anchors) {
    std::vector<float> result;
    for (const auto& anchor : anchors)
        result.push_back(anchor.x);
    return result;
}

// GEOS as an independent judge of positions along a line.
class Geos {
public:
    Geos() : context_(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(context_); }
    GEOSContextHandle_t get() const { return context_; }

    GEOSGeometry* line(const TilePointList& points) const {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context_, unsigned(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i) {
            GEOSCoordSeq_setXY_r(context_, sequence, i, points[i].x, points[i].y);
        }
        return GEOSGeom_createLineString_r(context_, sequence);
    }

    std::pair<double, double> interpolate(const GEOSGeometry* line, double distance) const {
        GEOSGeometry* point = GEOSInterpolate_r(context_, line, distance);
        double x = 0, y = 0;
        GEOSGeomGetX_r(context_, point, &x);
        GEOSGeomGetY_r(context_, point, &y);
        GEOSGeom_destroy_r(context_, point);
        return {x, y};
    }

private:
    GEOSContextHandle_t context_;
};

}  // namespace

TEST(LabelAnchors, RepeatAlongAStraightLine) {
    // Offset fmod(50 + 48, 250) = 98 from the start: 98, 348, 598, 848.
    const auto anchors = findLineAnchors({{100, 100}, {1100, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1);
    EXPECT_EQ(xs(anchors), (std::vector<float>{198, 448, 698, 948}));
    for (const auto& anchor : anchors) {
        EXPECT_EQ(anchor.y, 100);
        EXPECT_EQ(anchor.angle, 0);
        EXPECT_EQ(anchor.segment, 0u);
    }
    // A line entering from the tile edge starts half a spacing in.
    const auto continued = findLineAnchors({{0, 100}, {1000, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1);
    EXPECT_EQ(xs(continued), (std::vector<float>{125, 375, 625, 875}));
    EXPECT_TRUE(findLineAnchors({}, 250, 1, -50, 50, 0, 0, 24, 1, 1).empty());
}

TEST(LabelAnchors, ShortLinesRetryAtTheMiddleOnlyWhenTheyFit) {
    // 140 long: the label does not fit at 98, but it does at the middle, 70.
    const auto middle = findLineAnchors({{100, 100}, {240, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1);
    EXPECT_EQ(xs(middle), (std::vector<float>{170}));
    // Shorter than the label: none, even in the middle.
    EXPECT_TRUE(findLineAnchors({{100, 100}, {180, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1).empty());
    // A continued line gets no retry.
    EXPECT_TRUE(findLineAnchors({{0, 100}, {120, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1).empty());
}

TEST(LabelAnchors, AnchorsOutsideTheTileAreNotMade) {
    const auto anchors = findLineAnchors({{-500, 100}, {500, 100}}, 250, 45 * degrees, -50, 50, 0, 0, 24, 1, 1);
    for (const auto& anchor : anchors)
        EXPECT_GE(anchor.x, 0);
    EXPECT_EQ(xs(anchors), (std::vector<float>{98, 348}));
}

TEST(LabelAnchors, SpacingThatIsNotPositiveMakesNoAnchors) {
    struct Case {
        float spacing, labelLeft, labelRight;
    };
    // Spacings the quarter rule leaves at zero or below, with and without a label.
    for (const Case& c : {Case{0, 0, 0}, Case{-100, 0, 0}, Case{-1000, -20, 20}, Case{-4, 0, 0}}) {
        for (const TilePointList& line : {TilePointList{{100, 100}, {1100, 100}}, TilePointList{{0, 100}, {1000, 100}}})
            EXPECT_TRUE(
                findLineAnchors(line, c.spacing, 45 * degrees, c.labelLeft, c.labelRight, 0, 0, 24, 1, 1).empty())
                << c.spacing;
    }
    // The smallest positive spacing still repeats.
    EXPECT_EQ(xs(findLineAnchors({{0, 100}, {4, 100}}, 1, 0, 0, 0, 0, 0, 24, 1, 1)), (std::vector<float>{1, 2, 3, 4}));
}

TEST(LabelAnchors, CoordinatesRoundHalfAwayFromZero) {
    // Continued, spacing 21: the first anchor lies at 10.5 along the line.
    const auto anchors = findLineAnchors({{0, 100}, {21, 100}}, 21, 0, 0, 0, 0, 0, 24, 1, 1);
    EXPECT_EQ(xs(anchors), (std::vector<float>{11}));
    // Going left from the tile edge the anchor (-10.5) lies outside the tile and is not made.
    EXPECT_TRUE(findLineAnchors({{0, 100}, {-21, 100}}, 21, 0, 0, 0, 0, 0, 24, 1, 1).empty());
}

TEST(LabelAnchors, AngleLimitOverACorner) {
    const TilePointList corner{{0, 0}, {100, 0}, {100, 100}};
    const LabelAnchor anchor{80, 0, 0, 0u};
    EXPECT_FALSE(lineAngleWithinLimit(corner, anchor, 60, 14.4f, 45 * degrees));
    EXPECT_TRUE(lineAngleWithinLimit(corner, anchor, 60, 14.4f, 100 * degrees));
    // The label would start before the first point.
    EXPECT_FALSE(lineAngleWithinLimit(corner, LabelAnchor{20, 0, 0, 0u}, 60, 14.4f, 100 * degrees));
    // Or end after the last.
    EXPECT_FALSE(lineAngleWithinLimit(corner, LabelAnchor{100, 80, 0, 1u}, 60, 14.4f, 100 * degrees));
    // Off a line: always within.
    EXPECT_TRUE(lineAngleWithinLimit(corner, LabelAnchor{20, 0, 0, std::nullopt}, 600, 14.4f, 0));
    // Gentle bends spread over more than the window do not add up.
    const TilePointList zigzag{{0, 0}, {100, 0}, {200, 10}, {300, 0}, {400, 10}, {500, 0}};
    EXPECT_TRUE(lineAngleWithinLimit(zigzag, LabelAnchor{250, 5, 0, 2u}, 300, 14.4f, 12 * degrees));
    EXPECT_FALSE(lineAngleWithinLimit(zigzag, LabelAnchor{250, 5, 0, 2u}, 300, 250, 12 * degrees));
}

TEST(LabelAnchors, CenterOfTheLine) {
    const TilePointList line{{0, 0}, {100, 0}};
    const auto anchor = centerLineAnchor(line, 45 * degrees, -50, 50, 0, 0, 24, 1);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->x, 50);
    EXPECT_EQ(anchor->y, 0);
    EXPECT_EQ(anchor->angle, 0);
    EXPECT_EQ(anchor->segment, 0u);
    EXPECT_FALSE(centerLineAnchor(line, 45 * degrees, -60, 60, 0, 0, 24, 1));
    // Icons alone have no angle window.
    EXPECT_TRUE(centerLineAnchor(line, 45 * degrees, 0, 0, -60, 60, 24, 1));
    EXPECT_FALSE(centerLineAnchor({}, 1, 0, 0, 0, 0, 24, 1));
    const auto bent = centerLineAnchor({{0, 0}, {0, 30}, {40, 30}}, M_PI, 0, 0, -1, 1, 24, 1);
    ASSERT_TRUE(bent);
    EXPECT_EQ(bent->x, 5);
    EXPECT_EQ(bent->y, 30);
    EXPECT_EQ(bent->segment, 1u);
}

TEST(LabelAnchors, AgreeWithGeosInterpolate) {
    Geos geos;
    const TilePointList lines[] = {
        {{100, 200}, {900, 1700}, {2500, 1800}, {2600, 4000}, {7000, 4100}},
        {{4000, 8000}, {4100, 100}, {300, 300}},
        {{1, 1}, {8000, 8000}},
    };
    for (const auto& points : lines) {
        const float spacing = 333;
        // Icons only: no angle window, every anchor at offset + k × spacing.
        const auto anchors = findLineAnchors(points, spacing, 0, 0, 0, -20, 20, 24, 1, 1);
        GEOSGeometry* line = geos.line(points);
        double length = 0;
        GEOSLength_r(geos.get(), line, &length);
        EXPECT_NEAR(length, lineLength(points), 0.01);
        const double offset = std::fmod((20.0 + 48.0), spacing);
        std::size_t k = 0;
        for (double d = offset; d + 20 <= length; d += spacing) {
            if (d < 20)
                continue;
            ASSERT_LT(k, anchors.size());
            const auto [x, y] = geos.interpolate(line, d);
            EXPECT_LE(std::fabs(anchors[k].x - x), 0.51) << d;
            EXPECT_LE(std::fabs(anchors[k].y - y), 0.51) << d;
            ++k;
        }
        EXPECT_EQ(k, anchors.size());
        EXPECT_GT(k, 3u);
        GEOSGeom_destroy_r(geos.get(), line);
    }
}
