#include <vdr/renderer/tile_range.hpp>

#include <vdr/util/geo_point.hpp>

#include <gtest/gtest.h>

using namespace vdr;

TEST(TileRange, FromBoundsCountsColumnsAndRowsAtTheHigherZoom) {
    // 16 columns at zoom 4; latitude 10 lies at Mercator y 10.05 degrees.
    const auto range = TileRange::fromLatLngBounds(GeoBounds(GeoPoint(-10, -10), GeoPoint(10, 10)), 4, 2);
    EXPECT_EQ(range.minX, 7u);
    EXPECT_EQ(range.maxX, 8u);
    EXPECT_EQ(range.minY, 7u);
    EXPECT_EQ(range.maxY, 8u);
    EXPECT_EQ(range.minZ, 2);
    EXPECT_EQ(range.maxZ, 4);

    // Rows are clamped to the world; the pole gives row 0 and row 2^z.
    const auto world = TileRange::fromLatLngBounds(GeoBounds(GeoPoint(-90, -180), GeoPoint(90, 180)), 0, 3);
    EXPECT_EQ(world.minX, 0u);
    EXPECT_EQ(world.maxX, 8u);
    EXPECT_EQ(world.minY, 0u);
    EXPECT_EQ(world.maxY, 8u);

    // A south-west corner beyond 180 is wrapped back into the world.
    const auto shifted = TileRange::fromLatLngBounds(GeoBounds(GeoPoint(-10, 350), GeoPoint(10, 370)), 0, 4);
    EXPECT_EQ(shifted.minX, 7u);
    EXPECT_EQ(shifted.maxX, 8u);
}

TEST(TileRange, Contains) {
    const auto plain = TileRange::fromLatLngBounds(GeoBounds(GeoPoint(-10, -10), GeoPoint(10, 10)), 2, 4);
    // Across the antimeridian: columns 15 and 0 at zoom 4.
    const auto across = TileRange::fromLatLngBounds(GeoBounds(GeoPoint(-10, 170), GeoPoint(10, -170)), 0, 4);
    ASSERT_GT(across.minX, across.maxX);
    struct Case {
        const TileRange& range;
        CanonicalTileID tile;
        bool inside;
    };
    const Case cases[] = {
        {plain, {4, 7, 7}, true},     {plain, {4, 8, 8}, true},    {plain, {4, 9, 7}, false},
        {plain, {4, 7, 9}, false},    {plain, {4, 6, 8}, false},   {plain, {2, 1, 1}, true},
        {plain, {2, 2, 2}, true},     {plain, {2, 0, 1}, false},   {plain, {1, 0, 0}, false},  // below min z
        {plain, {5, 14, 14}, false},                                                           // deeper than max z
        {across, {0, 0, 0}, true},    {across, {4, 15, 7}, true},  {across, {4, 0, 8}, true},
        {across, {4, 1, 7}, false},   {across, {4, 14, 7}, false}, {across, {4, 15, 9}, false},
        {across, {3, 7, 3}, true},    {across, {3, 0, 4}, true},   {across, {3, 3, 3}, false},
        {across, {5, 31, 15}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.range.contains(c.tile), c.inside) << toString(c.tile);
    }
}
