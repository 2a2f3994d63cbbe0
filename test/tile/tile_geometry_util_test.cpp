/*
 * Checks the geometry helpers with small hand-made rings: signed area, grouping of rings into
 * polygons, the limit on holes and the conversion from tile units to longitude and latitude. The
 * sign of a ring's area is the thread through them, since it tells outer rings from holes both in
 * the grouping and in the conversion of polygons. The helper below builds rings of either winding
 * for that purpose.
 */
#include <vdr/tile/queried_feature.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <vdr/util/tile_id.hpp>

#include "tile_test_doubles.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vdr;
using vdr::test::ValueFeature;

namespace {

// A square ring; clockwise in tile units (y down) has a positive area here.
TilePointList square(std::int16_t x, std::int16_t y, std::int16_t size, bool reversed = false) {
    // Four points, with the first not repeated at the end. The casts are needed because adding two
    // int16 values gives an int, which braces refuse to narrow; x + size must therefore stay
    // within the int16 range.
    TilePointList ring{{x, y},
                       {std::int16_t(x + size), y},
                       {std::int16_t(x + size), std::int16_t(y + size)},
                       {x, std::int16_t(y + size)}};
    if (reversed)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

}  // namespace

// A 10 by 10 square gives 200 in size, and reversing it changes only the sign. The ring is treated
// as closed whether or not its last point repeats the first.
TEST(TileGeometryUtil, SignedAreaSignFollowsWindingWithoutClosingPoint) {
    EXPECT_EQ(ringSignedArea({}), 0);
    const double forward = ringSignedArea(square(0, 0, 10));
    EXPECT_EQ(std::fabs(forward), 200);  // twice the area
    EXPECT_EQ(ringSignedArea(square(0, 0, 10, true)), -forward);
    TilePointList closed = square(0, 0, 10);
    // The repeated point only adds an edge of length zero, which contributes nothing to the sum.
    closed.push_back(closed.front());
    EXPECT_EQ(ringSignedArea(closed), forward);
}

TEST(TileGeometryUtil, GroupingByWindingOfFirstRing) {
    // The winding is measured rather than assumed, so the cases hold whichever way the helper's
    // squares turn.
    const bool outerReversed = ringSignedArea(square(0, 0, 10)) < 0;  // make outers positive
    const auto outerA = square(0, 0, 100, outerReversed);
    const auto hole = square(10, 10, 10, !outerReversed);
    const auto outerB = square(200, 200, 50, outerReversed);
    // Three points on one line, so the area is exactly zero.
    const TilePointList degenerate{{5, 5}, {6, 6}, {7, 7}};

    struct Case {
        const char* name;
        GeometryCollection rings;
        std::vector<GeometryCollection> expected;
    };
    // Up to one ring comes back as a single group without a look at its area, so a lone degenerate
    // ring survives and no ring gives one empty group. From two rings on, zero-area rings are
    // dropped, so two of them give no group at all. In the negative-first case hole opens a
    // polygon, outerA has the other sign and joins it, and the last ring has the first sign again
    // and opens the second polygon.
    const std::vector<Case> cases{
        {"single positive ring", {outerA}, {{outerA}}},
        {"single negative ring", {hole}, {{hole}}},
        {"single zero-area ring", {degenerate}, {{degenerate}}},
        {"no ring", {}, {{}}},
        {"outer, hole, outer", {outerA, hole, outerB}, {{outerA, hole}, {outerB}}},
        {"degenerate first ring is dropped", {degenerate, outerA, hole}, {{outerA, hole}}},
        // The first non-degenerate ring is negative: negative rings open polygons.
        {"negative first",
         {hole, outerA, square(300, 300, 5, !outerReversed)},
         {{hole, outerA}, {square(300, 300, 5, !outerReversed)}}},
        {"all degenerate", {degenerate, degenerate}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(groupPolygonRings(c.rings), c.expected) << c.name;
    }
}

TEST(TileGeometryUtil, HoleLimitKeepsLargestHoles) {
    GeometryCollection polygon{square(0, 0, 8000)};
    // 502 holes of growing size; the two smallest must go.
    for (int i = 0; i < 502; ++i) {
        // Sizes run from 1 to 77 and repeat: i = 0 gives 1, while i = 1 and i = 7 both give 2.
        // With steps of 300 the holes never touch, and the farthest, starting at 7510, still ends
        // inside the outer ring of 8000.
        const auto size = std::int16_t(1 + i % 7 + (i / 7));
        polygon.push_back(square(std::int16_t(10 + (i % 20) * 300), std::int16_t(10 + (i / 20) * 300), size, true));
    }
    std::vector<double> areas;
    for (std::size_t i = 1; i < polygon.size(); ++i)
        areas.push_back(std::fabs(ringSignedArea(polygon[i])));
    std::sort(areas.begin(), areas.end(), std::greater<>());
    // Copied first, because the limit works on the polygon in place.
    const GeometryCollection outer{polygon.front()};

    limitPolygonHoles(polygon, 500);
    ASSERT_EQ(polygon.size(), 501u);
    EXPECT_EQ(polygon.front(), outer.front());
    std::vector<double> kept;
    for (std::size_t i = 1; i < polygon.size(); ++i)
        kept.push_back(std::fabs(ringSignedArea(polygon[i])));
    std::sort(kept.begin(), kept.end(), std::greater<>());
    // Compares sorted areas and not rings: the second hole to go is one of two with size 2, and
    // which of them goes does not matter.
    EXPECT_EQ(kept, std::vector<double>(areas.begin(), areas.begin() + 500));

    GeometryCollection small{square(0, 0, 10), square(1, 1, 2, true)};
    const auto before = small;
    // One hole is within a limit of one, so nothing may change, not even the order.
    limitPolygonHoles(small, 1);
    EXPECT_EQ(small, before);
    limitPolygonHoles(small, 0);
    EXPECT_EQ(small, GeometryCollection{before.front()});
}

// A tile is 8192 units wide, so 4096 on the world tile gives 360 * 4096 / 8192 - 180 = 0. The
// latitude at the top edge is the limit of the Web Mercator square.
TEST(TileGeometryUtil, TileToGeoAtWorldTile) {
    const ValueFeature feature(FeatureGeometryType::Point, {{{0, 0}}});
    const auto corner = tileGeometryToGeo(feature, {0, 0, 0}).get<Point<double>>();
    EXPECT_DOUBLE_EQ(corner.x, -180);
    EXPECT_NEAR(corner.y, 85.0511287798, 1e-9);
    const ValueFeature centre(FeatureGeometryType::Point, {{{4096, 4096}}});
    const auto middle = tileGeometryToGeo(centre, {0, 0, 0}).get<Point<double>>();
    EXPECT_NEAR(middle.x, 0, 1e-12);
    EXPECT_NEAR(middle.y, 0, 1e-12);
    // Tile 1/1/0: its top left corner is the world's top centre.
    const auto east = tileGeometryToGeo(feature, {1, 1, 0}).get<Point<double>>();
    EXPECT_NEAR(east.x, 0, 1e-12);
    EXPECT_NEAR(east.y, 85.0511287798, 1e-9);
}

// One part gives the single kind and several give the multi kind. For polygons the parts counted
// are groups of rings, not rings.
TEST(TileGeometryUtil, GeometryKindsByPartCount) {
    const CanonicalTileID tile{0, 0, 0};
    EXPECT_TRUE(tileGeometryToGeo(ValueFeature(FeatureGeometryType::Point, {{{1, 1}}}), tile).is<Point<double>>());
    EXPECT_EQ(tileGeometryToGeo(ValueFeature(FeatureGeometryType::Point, {{{1, 1}, {2, 2}}}), tile)
                  .get<MultiPoint<double>>()
                  .size(),
              2u);
    EXPECT_TRUE(tileGeometryToGeo(ValueFeature(FeatureGeometryType::LineString, {{{1, 1}, {2, 2}}}), tile)
                    .is<LineString<double>>());
    EXPECT_EQ(
        tileGeometryToGeo(ValueFeature(FeatureGeometryType::LineString, {{{1, 1}, {2, 2}}, {{3, 3}, {4, 4}}}), tile)
            .get<MultiLineString<double>>()
            .size(),
        2u);
    const auto outer = square(0, 0, 100);
    const auto hole = square(10, 10, 10, true);
    const auto single = tileGeometryToGeo(ValueFeature(FeatureGeometryType::Polygon, {outer, hole}), tile);
    ASSERT_TRUE(single.is<Polygon<double>>());
    EXPECT_EQ(single.get<Polygon<double>>().size(), 2u);
    // Both rings wind the same way, so the second opens a polygon of its own instead of becoming a
    // hole.
    const auto twin = tileGeometryToGeo(ValueFeature(FeatureGeometryType::Polygon, {outer, square(500, 500, 9)}), tile);
    EXPECT_EQ(twin.get<MultiPolygon<double>>().size(), 2u);
    // Two flat rings are needed here, as groupPolygonRings keeps a lone one whatever its area.
    const TilePointList flat{{1, 1}, {2, 2}};
    EXPECT_TRUE(tileGeometryToGeo(ValueFeature(FeatureGeometryType::Polygon, {flat, flat}), tile)
                    .get<MultiPolygon<double>>()
                    .empty());
    const auto unknown = tileGeometryToGeo(ValueFeature(FeatureGeometryType::Unknown, {}), tile).get<Point<double>>();
    // NaN is unequal even to itself, so the coordinates are tested with isnan and not compared.
    EXPECT_TRUE(std::isnan(unknown.x) && std::isnan(unknown.y));
}

TEST(TileGeometryUtil, PointWithoutPartsIsEmptyMultiPoint) {
    // What a point feature whose geometry could not be read looks like.
    const ValueFeature broken(FeatureGeometryType::Point, {}, {{"name", std::string("x")}}, std::uint64_t(3));
    QueriedFeature converted;
    ASSERT_NO_THROW(converted = convertTileFeature(broken, {0, 0, 0}));
    EXPECT_TRUE(converted.geometry.get<MultiPoint<double>>().empty());
    EXPECT_EQ(converted.properties.at("name"), FeatureValue(std::string("x")));
    EXPECT_EQ(converted.id, FeatureIdentifier(std::uint64_t(3)));
    // The conversion fills geometry, properties and id; the names of source and layer and the
    // feature state stay empty.
    EXPECT_TRUE(converted.sourceId.empty() && converted.sourceLayerName.empty() && converted.featureState.empty());
}
