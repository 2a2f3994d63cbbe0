/*
 * Runs polylines through a LineGeometryBuilder and checks the vertices, indices and segments it
 * writes. Lines owns the output containers; its vertex callback logs the arguments in `emitted`
 * and stores a blank LineVertex, so extrusions and distances are read from the log and the vertex
 * container gives counts. Each add makes a new builder over the same containers, which shows how
 * one line continues after another. Vertices come in pairs, one per side of the line, and at()
 * collects those at one point to show how a corner or end was drawn.
 */
#include <vdr/gfx/geometry_too_long_exception.hpp>
#include <vdr/renderer/buckets/line_geometry_builder.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;
using style::LineCapType;
using style::LineJoinType;

namespace {

struct Emitted {
    TilePoint point;
    double ex = 0;
    double ey = 0;
    bool round = false;
    bool up = false;
    int direction = 0;
    std::int32_t distance = 0;
};

struct Lines {
    LineVertexVector vertices;
    DrawSegmentList segments;
    gfx::IndexVector indices;
    std::vector<Emitted> emitted;

    void add(const TilePointList& points, const LineGeometryOptions& options) {
        LineGeometryBuilder builder(
            vertices,
            [this](TilePoint p, double ex, double ey, bool round, bool up, std::int8_t dir, std::int32_t distance) {
                emitted.push_back({p, ex, ey, round, up, dir, distance});
                return LineVertex{};
            },
            segments,
            [](std::size_t v, std::size_t i) {
                DrawSegment s;
                s.vertexOffset = std::uint32_t(v);
                s.indexOffset = std::uint32_t(i);
                return s;
            },
            [](DrawSegment& s) -> DrawSegment& { return s; }, indices);
        builder.addLine(points, options);
    }

    // Keeps the order of emission, so the first two results are the two sides of the first pair at
    // p.
    std::vector<Emitted> at(TilePoint p) const {
        std::vector<Emitted> out;
        for (const auto& e : emitted) {
            if (e.point == p) {
                out.push_back(e);
            }
        }
        return out;
    }
};

LineGeometryOptions options(LineJoinType join = LineJoinType::Miter, LineCapType cap = LineCapType::Butt,
                            float miterLimit = 2, float roundLimit = 1.05f) {
    LineGeometryOptions o;
    o.join = join;
    o.beginCap = cap;
    o.endCap = cap;
    o.miterLimit = miterLimit;
    o.roundLimit = roundLimit;
    return o;
}

// Rounds first, because the corner coordinates come from cos and sin and a bare cast would cut
// 2999.9999 to 2999.
TilePoint pt(double x, double y) {
    return {std::int16_t(std::lround(x)), std::int16_t(std::lround(y))};
}

// A corner at (4000, 4000) between legs of 2000 whose miter length is about m.
TilePointList cornerWithMiterLength(double m) {
    // The miter length is 1 / cos(turn / 2), solved here for the turn. For m = 2, acos(0.5) is 60
    // degrees, so the line turns by 120 and the second leg ends at (3000, 5732). An m below 1 has
    // no angle.
    const double turn = 2 * std::acos(1 / m);
    return {pt(2000, 4000), pt(4000, 4000), pt(4000 + 2000 * std::cos(turn), 4000 + 2000 * std::sin(turn))};
}

// Tells the join from what was emitted at the corner: one pair is a miter, two pairs are a bevel,
// more are a fake round. Round vertices are looked for first, since the count alone could not tell
// them apart. Expects butt caps and a single pass through the corner.
std::string joinDrawn(const std::vector<Emitted>& corner) {
    for (const auto& e : corner) {
        if (e.round) {
            return "round";
        }
    }
    if (corner.size() == 2) {
        return "miter";
    }
    if (corner.size() > 4) {
        return "fakeround";
    }
    // A flipped bevel starts its second pair with the exact opposite of the first extrusion. The
    // size test has to precede the read of corner[2].
    if (corner.size() == 4 && corner[2].ex == -corner[0].ex && corner[2].ey == -corner[0].ey) {
        return "flipbevel";
    }
    return corner.size() == 4 ? "bevel" : "unknown";
}

}  // namespace

TEST(LineGeometryBuilder, TwoPointLineWithButtCaps) {
    Lines l;
    l.add({pt(0, 0), pt(100, 0)}, options());
    ASSERT_EQ(l.vertices.elements(), 4u);
    EXPECT_EQ(l.indices.vector(), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3}));
    ASSERT_EQ(l.segments.size(), 1u);
    EXPECT_EQ(l.segments[0].vertexLength, 4u);
    EXPECT_EQ(l.segments[0].indexLength, 6u);
    // The normal of a line along x is (0, 1); the second vertex of a pair is the "up" one.
    EXPECT_DOUBLE_EQ(l.emitted[0].ey, 1);
    EXPECT_DOUBLE_EQ(l.emitted[1].ey, -1);
    EXPECT_FALSE(l.emitted[0].up);
    EXPECT_TRUE(l.emitted[1].up);
    EXPECT_EQ(l.emitted[2].distance, 50);  // half the length
}

TEST(LineGeometryBuilder, SquareCapsPushTheEndsOut) {
    Lines l;
    l.add({pt(0, 0), pt(100, 0)}, options(LineJoinType::Miter, LineCapType::Square));
    ASSERT_EQ(l.emitted.size(), 4u);
    struct Expected {
        double ex, ey;
        int direction;
    };
    // Both sides of the start have ex -1 and both sides of the end ex 1, so the line grows by one
    // extrusion unit at either end.
    const Expected expected[] = {{-1, 1, -1}, {-1, -1, 1}, {1, 1, 1}, {1, -1, -1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(l.emitted[i].ex, expected[i].ex) << i;
        EXPECT_DOUBLE_EQ(l.emitted[i].ey, expected[i].ey) << i;
        EXPECT_EQ(l.emitted[i].direction, expected[i].direction) << i;
    }
}

TEST(LineGeometryBuilder, RoundCapsAddRoundPairs) {
    Lines l;
    l.add({pt(0, 0), pt(100, 0)}, options(LineJoinType::Miter, LineCapType::Round));
    ASSERT_EQ(l.emitted.size(), 8u);
    EXPECT_TRUE(l.emitted[0].round);
    EXPECT_FALSE(l.emitted[2].round);
    EXPECT_FALSE(l.emitted[4].round);
    EXPECT_TRUE(l.emitted[6].round);
}

TEST(LineGeometryBuilder, SharpRightAngleIsCutBeforeAndAfter) {
    Lines l;
    // The offset is 8192 / 512 * 15 = 240, hence cuts at x = 760 and y = 240. Start, cut, corner,
    // cut and end make five pairs. The corner stays a single miter, as 1 / cos(45 degrees) = 1.414
    // is under the limit of 2.
    l.add({pt(0, 0), pt(1000, 0), pt(1000, 1000)}, options());
    // The cut points lie 240 units (at overscaling 1) from the corner.
    EXPECT_EQ(l.at(pt(760, 0)).size(), 2u);
    EXPECT_EQ(l.at(pt(1000, 240)).size(), 2u);
    const auto corner = l.at(pt(1000, 0));
    ASSERT_EQ(corner.size(), 2u);
    EXPECT_NEAR(std::hypot(corner[0].ex, corner[0].ey), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(l.vertices.elements(), 10u);

    // Too short legs are not cut; at overscaling 32 the offset is 0.
    Lines shortLegs;
    // A leg of 400 is longer than the offset of 240 and still stays whole, so a cut needs more
    // length than the offset itself.
    shortLegs.add({pt(0, 0), pt(400, 0), pt(400, 400)}, options());
    EXPECT_EQ(shortLegs.vertices.elements(), 6u);
    Lines overscaled;
    auto o = options();
    o.overscaling = 8;  // 8192 / (512 * 8) * 15 = 30
    overscaled.add({pt(0, 0), pt(1000, 0), pt(1000, 1000)}, o);
    EXPECT_EQ(overscaled.at(pt(970, 0)).size(), 2u);
}

TEST(LineGeometryBuilder, JoinChoice) {
    struct Case {
        LineJoinType join;
        double miterLength;
        float miterLimit;
        float roundLimit;
        const char* drawn;
    };
    // A miter over its limit becomes a bevel (1.8 over 1.5) or, at 2.5, a flipped bevel. A bevel
    // at 1.04 is flat enough for a plain miter. A round join is a miter below the round limit, a
    // fake round at 1.5 and truly round at 2.5. FakeRound and FlipBevel, asked for directly, are
    // kept even at 1.04.
    const Case cases[] = {
        {LineJoinType::Miter, 1.5, 2, 1.05f, "miter"},          {LineJoinType::Miter, 1.8, 1.5f, 1.05f, "bevel"},
        {LineJoinType::Miter, 2.5, 2, 1.05f, "flipbevel"},      {LineJoinType::Bevel, 1.04, 2, 1.05f, "miter"},
        {LineJoinType::Bevel, 1.5, 2, 1.05f, "bevel"},          {LineJoinType::Bevel, 2.5, 2, 1.05f, "flipbevel"},
        {LineJoinType::Round, 1.5, 2, 1.05f, "fakeround"},      {LineJoinType::Round, 1.5, 2, 2, "miter"},
        {LineJoinType::Round, 2.5, 2, 1.05f, "round"},          {LineJoinType::FakeRound, 1.04, 2, 1.05f, "fakeround"},
        {LineJoinType::FlipBevel, 1.04, 2, 1.05f, "flipbevel"},
    };
    for (const Case& c : cases) {
        Lines l;
        l.add(cornerWithMiterLength(c.miterLength), options(c.join, LineCapType::Butt, c.miterLimit, c.roundLimit));
        EXPECT_EQ(joinDrawn(l.at(pt(4000, 4000))), c.drawn)
            << "join " << int(c.join) << " miter length " << c.miterLength;
        // Indices count from the segment's own first vertex, so they must stay below vertexLength
        // however many vertices the join added.
        for (const auto& s : l.segments) {
            for (std::size_t i = s.indexOffset; i < s.indexOffset + s.indexLength; ++i) {
                ASSERT_LT(l.indices.vector()[i], s.vertexLength);
            }
        }
    }
}

TEST(LineGeometryBuilder, PolygonRingIsDrawnClosed) {
    Lines l;
    auto o = options(LineJoinType::Miter, LineCapType::Round);
    o.featureType = FeatureGeometryType::Polygon;
    l.add({pt(0, 0), pt(1000, 0), pt(1000, 1000), pt(0, 1000), pt(0, 0)}, o);
    // The first corner is joined at the start and again at the end; no cap rounds anything.
    const auto first = l.at(pt(0, 0));
    ASSERT_EQ(first.size(), 4u);
    for (const auto& e : l.emitted) {
        EXPECT_FALSE(e.round);
    }
    for (const auto& e : first) {
        EXPECT_NEAR(std::hypot(e.ex, e.ey), std::sqrt(2.0), 1e-12);
    }
    // One triangle strip: two triangles per vertex pair after the first.
    EXPECT_EQ(l.indices.elements() / 3, l.vertices.elements() - 2);
}

TEST(LineGeometryBuilder, LineDistanceRestartsPastTheLimitWithoutClip) {
    Lines l;
    l.add({pt(0, 0), pt(10000, 0), pt(20000, 0)}, options());
    const auto end = l.at(pt(20000, 0));
    // Half the distance is stored, 20000 / 2 = 10000; a second pair at the same point then starts
    // again from 0.
    ASSERT_EQ(end.size(), 4u);
    EXPECT_EQ(end[0].distance, 10000);
    EXPECT_EQ(end[2].distance, 0);

    Lines clipped;
    auto o = options();
    // The ends stand for 0.25 and 0.75 of the whole, so the middle is 0.5. Results are truncated,
    // not rounded: 0.25 * 32767 / 2 is 4095.875 and gives 4095.
    o.clip = LineGeometryOptions::Clip{0.25, 0.75, 20000};
    clipped.add({pt(0, 0), pt(10000, 0), pt(20000, 0)}, o);
    ASSERT_EQ(clipped.vertices.elements(), 6u);
    EXPECT_EQ(clipped.emitted[0].distance, 4095);   // 0.25 * 32767 / 2
    EXPECT_EQ(clipped.emitted[2].distance, 8191);   // 0.5 * 32767 / 2
    EXPECT_EQ(clipped.emitted[4].distance, 12287);  // 0.75 * 32767 / 2

    Lines zeroTotal;
    // With a total of 0 there is nothing to scale by, and the distance is 0 instead of the 4095
    // that a start of 0.25 gave above.
    o.clip = LineGeometryOptions::Clip{0.25, 0.75, 0};
    zeroTotal.add({pt(0, 0), pt(100, 0)}, o);
    EXPECT_EQ(zeroTotal.emitted[0].distance, 0);
}

TEST(LineGeometryBuilder, DegenerateLinesWriteNothing) {
    // Without repeats a line needs two points and a polygon three. The polygon below is left with
    // (0, 0) and (10, 0), one too few.
    const std::vector<TilePointList> lines = {{}, {pt(5, 5)}, {pt(5, 5), pt(5, 5), pt(5, 5)}};
    for (const auto& line : lines) {
        Lines l;
        l.add(line, options());
        EXPECT_TRUE(l.vertices.empty());
        EXPECT_TRUE(l.segments.empty());
    }
    Lines polygon;
    auto o = options();
    o.featureType = FeatureGeometryType::Polygon;
    polygon.add({pt(0, 0), pt(10, 0), pt(10, 0)}, o);
    EXPECT_TRUE(polygon.vertices.empty());
    // Repeated points are skipped.
    Lines repeated;
    repeated.add({pt(0, 0), pt(0, 0), pt(100, 0), pt(100, 0), pt(100, 0)}, options());
    EXPECT_EQ(repeated.vertices.elements(), 4u);
}

TEST(LineGeometryBuilder, LinesShareASegmentWithOffsetIndices) {
    Lines l;
    l.add({pt(0, 0), pt(100, 0)}, options());
    l.add({pt(0, 50), pt(100, 50)}, options());
    ASSERT_EQ(l.segments.size(), 1u);
    EXPECT_EQ(l.segments[0].vertexLength, 8u);
    EXPECT_EQ(l.indices.vector(), (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
}

TEST(LineGeometryBuilder, LineTooLongForOneSegmentThrowsAndWritesNothing) {
    Lines l;
    l.add({pt(0, 0), pt(100, 0)}, options());
    TilePointList longLine;
    // 40001 points need at least 80002 vertices, more than 16-bit indices can address in one
    // segment. The refused line must leave all containers as the first line left them.
    for (int x = -20000; x <= 20000; ++x) {
        longLine.push_back(pt(x, x % 2));
    }
    EXPECT_THROW(l.add(longLine, options()), gfx::GeometryTooLongException);
    EXPECT_EQ(l.vertices.elements(), 4u);
    EXPECT_EQ(l.indices.elements(), 6u);
    ASSERT_EQ(l.segments.size(), 1u);
    EXPECT_EQ(l.segments[0].vertexLength, 4u);

    // A line that needs a segment of its own gets one.
    Lines big;
    big.add({pt(0, 0), pt(100, 0)}, options());
    TilePointList fits;
    for (int x = 0; x < 30000; ++x) {
        fits.push_back(pt(x, 0));
    }
    big.add({pt(0, 0), pt(100, 0)}, options());
    // Each long line takes about 60000 vertices. One fits behind the 8 of the short lines; the
    // next would pass the 16-bit range, so it opens a segment whose indices start from 0 again.
    for (int i = 0; i < 2; ++i) {
        big.add(fits, options());
    }
    ASSERT_EQ(big.segments.size(), 2u);
    EXPECT_EQ(big.segments[1].vertexOffset, big.segments[0].vertexLength);
    EXPECT_EQ(big.indices.vector()[big.segments[1].indexOffset], 0);
}
