/*
 * Feeds hand-made tiler features through TilerTile and checks the 16-bit tile geometry, properties
 * and point counts that come out in its result. The builders set the values the tiler goes by
 * (importance, length, clip range, area), so a test can choose them freely, and makeTile then
 * builds a zoom 1 tile from the features. The early tests cover rounding and dropping by
 * tolerance, the later ones line metrics, narrowing of multi geometries, collections and empty
 * geometries. The last test calls toGeometryCollection directly and needs no tile.
 */
#include <vdr/geometry/tiler_tile.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace vdr;

namespace {

auto props(PropertyMap map = {{"k", 1}}) {
    return std::make_shared<const PropertyMap>(std::move(map));
}

// The length is the sum of the segment lengths in the same units as the points, and clipEnd equals
// it, so the line counts as uncut, from 0 to its full length. A test that wants a clipped piece
// overwrites these fields afterwards.
TilerLineString line(std::initializer_list<std::tuple<double, double, double>> points) {
    TilerLineString l;
    for (auto [x, y, importance] : points)
        l.push_back({x, y, importance});
    // Written as i + 1 < size rather than i < size - 1, because size is unsigned and an empty list
    // would wrap round to a huge bound.
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        l.length += std::hypot(l[i + 1].x - l[i].x, l[i + 1].y - l[i].y);
    l.clipEnd = l.length;
    return l;
}

// The area is taken as given and not worked out from the points, so a test can set it on either
// side of the squared tolerance whatever the shape.
TilerLinearRing ring(double area, std::initializer_list<std::tuple<double, double, double>> points) {
    TilerLinearRing r;
    for (auto [x, y, importance] : points)
        r.push_back({x, y, importance});
    r.area = area;
    return r;
}

// With zoom 1, tile 0/0 and 8192 units to the tile, a coordinate is multiplied by 2 * 8192 =
// 16384, so 0.25 becomes 4096. The features come by value, so one list can serve several tiles.
TilerTile makeTile(TilerFeatures features, double tolerance = 0.0, bool metrics = false, std::uint8_t z = 1) {
    return TilerTile(features, z, 0, 0, 8192, tolerance, metrics);
}

}  // namespace

TEST(TilerTile, TransformsAndRoundsHalvesAwayFromZero) {
    TilerMultiPoint points;
    points.push_back({0.5, 0.5, 0});
    points.push_back({0.25, 0.25, 0});
    // Scaled by 16384 these are exactly 10.5 and -10.5. They must become 11 and -11, whereas
    // rounding halves upwards would turn the second into -10.
    points.push_back({10.5 / 16384, -10.5 / 16384, 0});
    TilerTile tile = makeTile({{points, props(), {}}});
    ASSERT_EQ(tile.result.features.size(), 1u);
    const auto& out = tile.result.features[0].geometry.get<MultiPoint<std::int16_t>>();
    EXPECT_EQ(out, (MultiPoint<std::int16_t>{{8192, 8192}, {4096, 4096}, {11, -11}}));
    EXPECT_EQ(tile.result.writtenPointCount, 3u);
    EXPECT_EQ(tile.result.pointCount, 3u);
    EXPECT_EQ(tile.scale, 2.0);
}

TEST(TilerTile, PointsOffTheInt16RangeSaturateAndNaNGivesZero) {
    // What an infinite coordinate of the data becomes through projection and clipping.
    const double nan = std::nan("");
    const double inf = INFINITY;
    TilerMultiPoint points;
    // 3.0 scales to 49152 and -3.0 to -49152, both outside -32768 to 32767, so they end at the
    // same limits as the infinities. A NaN spoils only its own coordinate: the other one still
    // becomes 4096.
    for (const auto& [x, y] : {std::pair{nan, 0.25}, {0.25, nan}, {inf, -inf}, {3.0, -3.0}})
        points.push_back({x, y, 0});
    TilerTile tile = makeTile({{points, props(), {}}});
    ASSERT_EQ(tile.result.features.size(), 1u);
    EXPECT_EQ(tile.result.features[0].geometry.get<MultiPoint<std::int16_t>>(),
              (MultiPoint<std::int16_t>{{0, 4096}, {4096, 0}, {32767, -32768}, {32767, -32768}}));
}

TEST(TilerTile, ZeroToleranceWritesEveryRankedPoint) {
    TilerFeatures features{
        {line({{0.1, 0.1, 1}, {0.2, 0.1, 0}, {0.3, 0.1, 0.5}, {0.4, 0.1, 1}}), props(), {}},
        {line({{0.1, 0.1, 1}, {0.1, 0.1, 1}}), props(), {}},  // length 0: dropped
    };
    TilerTile tile = makeTile(features);
    ASSERT_EQ(tile.result.features.size(), 1u);
    EXPECT_EQ(tile.result.features[0].geometry.get<LineString<std::int16_t>>().size(), 3u);
    // pointCount takes in the points of both lines, 4 + 2, even though the second line is dropped.
    // Of the first line the point of importance 0 is left out even at tolerance 0, which makes 3
    // written points.
    EXPECT_EQ(tile.result.pointCount, 6u);
    EXPECT_EQ(tile.result.writtenPointCount, 3u);
    EXPECT_EQ(tile.result.features[0].properties, (PropertyMap{{"k", 1}}));
}

TEST(TilerTile, LineAsLongAsTheToleranceIsDropped) {
    TilerLineString l = line({{0.1, 0.1, 1}, {0.2, 0.1, 1}});
    // A line has to be longer than the tolerance to stay. Equal length drops it, and a tolerance
    // of 0.999 times the length keeps it.
    TilerTile dropped = makeTile({{l, props(), {}}}, l.length);
    EXPECT_TRUE(dropped.result.features.empty());
    TilerTile kept = makeTile({{l, props(), {}}}, l.length * 0.999);
    EXPECT_EQ(kept.result.features.size(), 1u);
}

TEST(TilerTile, LineMetricsProperties) {
    TilerLineString uncut = line({{0.1, 0.1, 1}, {0.2, 0.1, 1}});
    TilerLineString piece = uncut;
    // The piece claims to be the part from 1 to 3 of a line of length 4, so the metrics are the
    // fractions 1 / 4 = 0.25 and 3 / 4 = 0.75. Its points don't matter for this.
    piece.length = 4.0;
    piece.clipStart = 1.0;
    piece.clipEnd = 3.0;
    TilerFeatures features{
        {uncut, props(), {}}, {piece, props(), {}}, {uncut, props({{"ostrel_clip_start", "own"}}), {}}};
    TilerTile tile = makeTile(features, 0.0, true);
    ASSERT_EQ(tile.result.features.size(), 3u);
    const auto& a = tile.result.features[0].properties;
    EXPECT_EQ(a.at("ostrel_clip_start"), FeatureValue(0.0));
    EXPECT_EQ(a.at("ostrel_clip_end"), FeatureValue(1.0));
    EXPECT_EQ(a.at("k"), FeatureValue(1));
    EXPECT_EQ(tile.result.features[1].properties.at("ostrel_clip_start"), FeatureValue(0.25));
    EXPECT_EQ(tile.result.features[1].properties.at("ostrel_clip_end"), FeatureValue(0.75));
    // A property the feature already has wins over the computed one, and the other end is still
    // added.
    EXPECT_EQ(tile.result.features[2].properties.at("ostrel_clip_start"), FeatureValue("own"));
    EXPECT_EQ(tile.result.features[2].properties.at("ostrel_clip_end"), FeatureValue(1.0));

    TilerTile plain = makeTile(features, 0.0, false);
    EXPECT_EQ(plain.result.features[0].properties.count("ostrel_clip_start"), 0u);
}

TEST(TilerTile, MultiGeometriesNarrowToTheirSurvivors) {
    // Lengths are compared with 0.01 and ring areas with its square, 0.0001. The second line
    // (0.005) and both rings of area 0.00001 therefore go, and with its only ring the tiny polygon
    // goes too.
    const double tol = 0.01;
    TilerMultiLineString lines;
    lines.push_back(line({{0.1, 0.1, 1}, {0.3, 0.1, 1}}));
    lines.push_back(line({{0.1, 0.2, 1}, {0.105, 0.2, 1}}));  // shorter than the tolerance
    TilerMultiPolygon polygons;
    TilerPolygon big;
    big.push_back(ring(0.04, {{0.1, 0.1, 1}, {0.3, 0.1, 1}, {0.3, 0.3, 1}, {0.1, 0.1, 1}}));
    big.push_back(ring(0.00001, {{0.2, 0.2, 1}, {0.21, 0.2, 1}, {0.2, 0.21, 1}, {0.2, 0.2, 1}}));  // below tol^2
    TilerPolygon tiny;
    tiny.push_back(ring(0.00001, {{0.5, 0.5, 1}, {0.51, 0.5, 1}, {0.5, 0.51, 1}, {0.5, 0.5, 1}}));
    polygons.push_back(big);
    polygons.push_back(tiny);
    TilerMultiPoint single;
    single.push_back({0.5, 0.5, 0});
    TilerFeatures features{{lines, props(), {}}, {polygons, props(), {}}, {single, props(), {}}};
    TilerTile tile = makeTile(features, tol, true);
    ASSERT_EQ(tile.result.features.size(), 3u);
    ASSERT_TRUE(tile.result.features[0].geometry.is<LineString<std::int16_t>>());
    // Metrics are switched on, yet the feature gets none: it came from a multi line, although it
    // has narrowed to a single one.
    EXPECT_EQ(tile.result.features[0].properties.count("ostrel_clip_start"), 0u);
    ASSERT_TRUE(tile.result.features[1].geometry.is<Polygon<std::int16_t>>());
    EXPECT_EQ(tile.result.features[1].geometry.get<Polygon<std::int16_t>>().size(), 1u);
    EXPECT_TRUE(tile.result.features[2].geometry.is<TilePoint>());
}

TEST(TilerTile, RingAboveTheToleranceIsKeptEvenWithoutPoints) {
    TilerPolygon polygon;
    // The area 0.5 is above 0.1 squared, so the ring stays, but its points all have importance 0
    // and none of them is written. Readers of a tile must be ready for a ring without points.
    polygon.push_back(ring(0.5, {{0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.1, 0.2, 0}}));
    TilerTile tile = makeTile({{polygon, props(), {}}}, 0.1);
    ASSERT_EQ(tile.result.features.size(), 1u);
    const auto& out = tile.result.features[0].geometry.get<Polygon<std::int16_t>>();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].empty());
}

TEST(TilerTile, CollectionsAndEmptyGeometries) {
    TilerGeometryCollection members;
    members.push_back(TilerPoint{0.25, 0.25, 0});
    members.push_back(line({{0.1, 0.1, 1}, {0.3, 0.1, 1}}));
    TilerFeatures features{{members, props(), FeatureIdentifier("c")}, {EmptyGeometry{}, props(), 4}};
    TilerTile tile = makeTile(features);
    // Each member of the collection becomes a feature of its own with the collection's id and
    // properties, so 2 members and the empty geometry make 3 features.
    ASSERT_EQ(tile.result.features.size(), 3u);
    EXPECT_TRUE(tile.result.features[0].geometry.is<TilePoint>());
    EXPECT_TRUE(tile.result.features[1].geometry.is<LineString<std::int16_t>>());
    EXPECT_EQ(tile.result.features[0].id, FeatureIdentifier("c"));
    EXPECT_EQ(tile.result.features[1].id, FeatureIdentifier("c"));
    EXPECT_EQ(tile.result.features[1].properties, tile.result.features[0].properties);
    EXPECT_TRUE(tile.result.features[2].geometry.is<EmptyGeometry>());
    EXPECT_EQ(tile.result.features[2].id, FeatureIdentifier(4));
    // The point at 0.25 lies within the line's span, so the box runs from 0.1 to 0.3, and the
    // empty geometry doesn't widen it.
    EXPECT_DOUBLE_EQ(tile.bbox.minX, 0.1);
    EXPECT_DOUBLE_EQ(tile.bbox.maxX, 0.3);
    EXPECT_TRUE(tile.sourceFeatures.empty());
}

TEST(TilerTile, ToGeometryCollection) {
    using P = TilePoint;
    // The second value is the number of point lists expected. Lines and rings give one list each,
    // a multi point gives one list for all its points, and the multi polygon gives 2 + 1 = 3
    // rings. The check on cases[6] below relies on this order.
    const std::pair<TileGeoGeometry, std::size_t> cases[] = {
        {EmptyGeometry{}, 0},
        {P{1, 2}, 1},
        {LineString<std::int16_t>{{0, 0}, {1, 1}}, 1},
        {Polygon<std::int16_t>{{{0, 0}, {1, 0}, {0, 0}}, {{2, 2}, {3, 2}, {2, 2}}}, 2},
        {MultiPoint<std::int16_t>{{0, 0}, {1, 1}, {2, 2}}, 1},
        {MultiLineString<std::int16_t>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}, 2},
        {MultiPolygon<std::int16_t>{{{{0, 0}, {1, 0}, {0, 0}}, {{5, 5}, {6, 5}, {5, 5}}}, {{{9, 9}, {8, 9}, {9, 9}}}},
         3},
        {MultiGeometry<std::int16_t>{P{1, 1}}, 0},
    };
    for (const auto& [geometry, lists] : cases) {
        EXPECT_EQ(toGeometryCollection(geometry).size(), lists) << geometry.which();
    }
    const auto multi = toGeometryCollection(MultiPoint<std::int16_t>{{0, 0}, {1, 1}, {2, 2}});
    EXPECT_EQ(multi[0].size(), 3u);
    const auto mp = toGeometryCollection(cases[6].first);
    // Rings are flattened in polygon order, so list 2 is the only ring of the second polygon.
    EXPECT_EQ(mp[2][0], (P{9, 9}));
}
