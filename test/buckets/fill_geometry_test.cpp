#include "triangulation_judge.hpp"

#include <support/thread_allocations.hpp>

#include <vdr/renderer/buckets/fill_geometry.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vdr;

namespace {

struct FillBuffers {
    gfx::VertexVector2S vertices;
    gfx::IndexVector triangles;
    DrawSegmentList triangleSegments;
    gfx::IndexVector lines;
    DrawSegmentList lineSegments;

    std::size_t add(const GeometryCollection& geometry) {
        return generateFillGeometry(geometry, vertices, triangles, triangleSegments, lines, lineSegments);
    }
};

TilePointList square(int x, int y, int size, bool clockwise = false) {
    TilePointList r{{std::int16_t(x), std::int16_t(y)},
                    {std::int16_t(x + size), std::int16_t(y)},
                    {std::int16_t(x + size), std::int16_t(y + size)},
                    {std::int16_t(x), std::int16_t(y + size)}};
    if (clockwise) {
        std::reverse(r.begin(), r.end());
    }
    return r;
}

// n distinct points on a circle wide enough that rounding keeps them apart.
TilePointList circle(std::size_t n, double radius) {
    TilePointList r;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * double(i) / double(n);
        r.emplace_back(std::int16_t(std::lround(radius * std::cos(a))),
                       std::int16_t(std::lround(radius * std::sin(a))));
    }
    return r;
}

}  // namespace

TEST(FillGeometry, SquareWritesVerticesOutlineAndTwoTriangles) {
    FillBuffers b;
    b.add({square(0, 0, 100)});
    ASSERT_EQ(b.vertices.elements(), 4u);
    EXPECT_EQ(b.vertices.at(2), (gfx::Vertex2S{100, 100}));
    // The closing edge comes first.
    EXPECT_EQ(b.lines.vector(), (std::vector<std::uint16_t>{3, 0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(b.triangles.elements(), 6u);
    ASSERT_EQ(b.lineSegments.size(), 1u);
    ASSERT_EQ(b.triangleSegments.size(), 1u);
    EXPECT_EQ(b.lineSegments[0].vertexLength, 4u);
    EXPECT_EQ(b.lineSegments[0].indexLength, 8u);
    EXPECT_EQ(b.triangleSegments[0].vertexLength, 4u);
    EXPECT_EQ(b.triangleSegments[0].indexLength, 6u);
    EXPECT_EQ(b.triangleSegments[0].sortKey, 0.f);
    EXPECT_TRUE(b.vertices.isDirty());
    EXPECT_TRUE(b.triangles.isDirty());
}

TEST(FillGeometry, ClosedRingGetsOneZeroLengthPair) {
    FillBuffers b;
    TilePointList ring = square(0, 0, 100);
    ring.push_back(ring.front());
    b.add({ring});
    ASSERT_EQ(b.lines.elements(), 10u);
    EXPECT_EQ(b.lines.vector()[0], 4);
    EXPECT_EQ(b.lines.vector()[1], 0);
    EXPECT_EQ(b.vertices.at(4), b.vertices.at(0));
}

TEST(FillGeometry, SquareWithHoleGivesEightTrianglesRelativeToTheSegment) {
    FillBuffers b;
    b.add({square(1000, 1000, 10)});  // one polygon before, so the second's indices start at 4
    b.add({square(0, 0, 100), square(25, 25, 50, true)});
    ASSERT_EQ(b.triangleSegments.size(), 1u);
    EXPECT_EQ(b.triangleSegments[0].vertexLength, 12u);
    EXPECT_EQ(b.triangles.elements(), 6u + 24u);
    // The second polygon's triangles cover the square minus the hole exactly.
    std::vector<std::uint32_t> second;
    for (std::size_t i = 6; i < b.triangles.elements(); ++i) {
        const auto index = b.triangles.vector()[i];
        ASSERT_GE(index, 4);
        ASSERT_LT(index, 12);
        second.push_back(index - 4u);
    }
    const auto verdict = vdr::test::judgeTriangulation({square(0, 0, 100), square(25, 25, 50, true)}, second);
    EXPECT_DOUBLE_EQ(verdict.triangleArea, 10000 - 2500);
    EXPECT_LT(verdict.symmetricDifference, 1e-6);
}

TEST(FillGeometry, PolygonSizeLimit) {
    FillBuffers b;
    b.add({circle(65535, 16000)});
    EXPECT_EQ(b.vertices.elements(), 65535u);
    EXPECT_GT(b.triangles.elements(), 3u * 60000);
    ASSERT_EQ(b.triangleSegments.size(), 1u);
    EXPECT_EQ(b.triangleSegments[0].vertexLength, 65535u);

    // Too long: nothing of that polygon is written, the polygons before and
    // after it are.
    FillBuffers c;
    TilePointList big = circle(65535, 16000);
    big.push_back(big.front());
    GeometryCollection threePolygons{square(0, 0, 100), big, square(200, 0, 100)};
    for (std::size_t i = 1; i < threePolygons.size(); ++i) {
        if (ringSignedArea(threePolygons[0]) * ringSignedArea(threePolygons[i]) < 0) {
            std::reverse(threePolygons[i].begin(), threePolygons[i].end());
        }
    }
    EXPECT_EQ(c.add(threePolygons), 1u);
    EXPECT_EQ(c.vertices.elements(), 8u);
    EXPECT_EQ(c.triangles.elements(), 12u);
    EXPECT_EQ(c.lines.elements(), 16u);
    EXPECT_EQ(c.vertices.vector()[4][0], 200);
}

TEST(FillGeometry, KeepsTheFiveHundredLargestHoles) {
    GeometryCollection polygon{square(0, 0, 8000)};
    // 600 holes; hole k has side 2 + k % 30 and 4 points.
    for (int k = 0; k < 600; ++k) {
        polygon.push_back(square(100 + (k % 25) * 300, 100 + (k / 25) * 300, 2 + k % 30, true));
    }
    FillBuffers b;
    b.add(polygon);
    EXPECT_EQ(b.vertices.elements(), 4u + 500u * 4u);
    // The smallest holes are the dropped ones: every kept hole is at least as large as any dropped one.
    std::vector<int> sides;
    for (std::size_t v = 4; v < b.vertices.elements(); v += 4) {
        sides.push_back(std::abs(b.vertices.at(v + 1)[0] - b.vertices.at(v)[0]) +
                        std::abs(b.vertices.at(v + 1)[1] - b.vertices.at(v)[1]));
    }
    std::vector<int> all;
    for (int k = 0; k < 600; ++k) {
        all.push_back(2 + k % 30);
    }
    std::sort(all.rbegin(), all.rend());
    std::sort(sides.rbegin(), sides.rend());
    all.resize(500);
    EXPECT_EQ(sides, all);
}

TEST(FillGeometry, SegmentsSplitIndependentlyBeforeSixtyFiveThousandVertices) {
    FillBuffers b;
    // Three polygons of 30,000 points: the third passes 65,535 and opens new segments.
    for (int i = 0; i < 3; ++i) {
        b.add({circle(30000, 12000)});
    }
    ASSERT_EQ(b.triangleSegments.size(), 2u);
    EXPECT_EQ(b.triangleSegments[0].vertexLength, 60000u);
    EXPECT_EQ(b.triangleSegments[1].vertexOffset, 60000u);
    EXPECT_EQ(b.triangleSegments[1].indexOffset, b.triangleSegments[0].indexLength);
    ASSERT_EQ(b.lineSegments.size(), 2u);
    EXPECT_EQ(b.lineSegments[1].vertexOffset, 60000u);
    for (const auto* segments : {&b.triangleSegments, &b.lineSegments}) {
        const auto& indices = segments == &b.triangleSegments ? b.triangles : b.lines;
        for (const auto& s : *segments) {
            EXPECT_LE(s.vertexLength, 65535u);
            for (std::size_t i = s.indexOffset; i < s.indexOffset + s.indexLength; ++i) {
                ASSERT_LT(indices.vector()[i], s.vertexLength);
            }
        }
    }
    // The second segment's first ring starts at relative index 0.
    EXPECT_EQ(b.lines.vector()[b.lineSegments[1].indexOffset + 1], 0);

    // Outlines split per ring, triangles per polygon: the hole alone opens the
    // second outline segment, the whole polygon the second triangle segment.
    FillBuffers c;
    c.add({circle(40000, 15000)});
    const TilePointList hole = circle(6000, 1000);
    c.add({circle(20000, 10000), TilePointList(hole.rbegin(), hole.rend())});
    ASSERT_EQ(c.triangleSegments.size(), 2u);
    EXPECT_EQ(c.triangleSegments[1].vertexOffset, 40000u);
    ASSERT_EQ(c.lineSegments.size(), 2u);
    EXPECT_EQ(c.lineSegments[1].vertexOffset, 60000u);
    EXPECT_EQ(c.lineSegments[0].vertexLength, 60000u);
}

// A lone ring is triangulated where it lies: only the triangulator's own
// buffers are allocated per feature, never a copy of the ring.
TEST(FillGeometry, SingleRingFeaturesAllocateOnlyForTriangulation) {
    FillBuffers b;
    const GeometryCollection feature{circle(12, 200)};
    b.add(feature);
    constexpr int features = 1000;
    const std::uint64_t before = vdr::test::threadAllocations();
    for (int i = 0; i < features; ++i)
        b.add(feature);
    const double perFeature = double(vdr::test::threadAllocations() - before) / features;
    EXPECT_EQ(b.triangles.elements(), std::size_t(features + 1) * 10 * 3);
    EXPECT_LE(perFeature, 5.5);
}
