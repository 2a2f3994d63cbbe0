/*
 * Pins down how tile ids are ordered, hashed and printed, along with the overscale factor and the
 * names of the tile actions. The ids serve as keys in ordered and hashed containers here, so
 * order, equality and hash have to fit together. The values are chosen so that one field decides
 * each comparison.
 */
#include <vdr/util/tile_id.hpp>

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

using namespace vdr;

// Tile a has the smaller x but the larger y, so it would come second if y were compared before x.
TEST(TileID, CanonicalOrderIsZThenXThenY) {
    const CanonicalTileID a{1, 0, 1}, b{1, 1, 0}, c{2, 0, 0};
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(compareCanonicalTileIDs(a, b), -1);
    EXPECT_EQ(compareCanonicalTileIDs(b, a), 1);
    EXPECT_EQ(compareCanonicalTileIDs(a, a), 0);
}

// The fields that rank lower point the other way: west has the larger canonical id but the smaller
// wrap, and lowZoom has the largest wrap but the smallest zoom.
TEST(TileID, OverscaledOrderIsZoomThenWrapThenCanonical) {
    const OverscaledTileID west{3, -1, {3, 5, 5}}, primary{3, 0, {3, 0, 0}}, lowZoom{2, 5, {2, 3, 3}};
    EXPECT_LT(west, primary);
    EXPECT_LT(lowZoom, west);
    EXPECT_LT(lowZoom, primary);
    std::map<OverscaledTileID, int> ordered{{primary, 0}, {west, 1}, {lowZoom, 2}};
    EXPECT_EQ(ordered.begin()->second, 2);
}

// The overscaled hash is the same for ids that differ only in wrap, so the set relies on equality
// to keep both. The hash of a WorldTileID does tell them apart.
TEST(TileID, WrapOnlyDifferenceCollidesButIsUnequal) {
    const OverscaledTileID a{5, 0, {4, 3, 2}}, b{5, 1, {4, 3, 2}};
    EXPECT_EQ(std::hash<OverscaledTileID>()(a), std::hash<OverscaledTileID>()(b));
    EXPECT_NE(a, b);
    std::unordered_set<OverscaledTileID> set{a, b};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(std::hash<WorldTileID>()(WorldTileID{0, {4, 3, 2}}), std::hash<WorldTileID>()(WorldTileID{1, {4, 3, 2}}));
}

TEST(TileID, HashFollowsTheCombineFormula) {
    // seed 0: combine x=1 -> 0x9e3779ba; then y=2 and z=3 by hand.
    std::uint32_t seed = 0;
    // The sum on the right is formed first and then combined by exclusive or; all of it wraps at
    // 32 bits, so a hash computed in a wider type would differ.
    seed ^= 1u + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    EXPECT_EQ(seed, 0x9e3779bau);
    seed ^= 2u + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    seed ^= 3u + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    EXPECT_EQ(std::hash<CanonicalTileID>()(CanonicalTileID{3, 1, 2}), seed);
    // The world hash starts again from 0, takes the canonical hash as its first value and the wrap
    // as its second, with -1 as 32 set bits.
    std::uint32_t world = 0;
    world ^= seed + 0x9e3779b9u + (world << 6) + (world >> 2);
    const std::uint32_t minusOne = 0xffffffffu;
    world ^= minusOne + 0x9e3779b9u + (world << 6) + (world >> 2);
    EXPECT_EQ(std::hash<WorldTileID>()(WorldTileID{-1, {3, 1, 2}}), world);
}

TEST(TileID, TextForms) {
    EXPECT_EQ(toString(CanonicalTileID{3, 4, 2}), "3/4/2");
    // The wrap of 3 does not appear in the text, so ids that differ only in wrap print alike.
    EXPECT_EQ(toString(OverscaledTileID{18, 3, {14, 8190, 5447}}), "14/8190/5447=>18");
    EXPECT_EQ(toString(CanonicalTileID{32, 4294967295u, 0}), "32/4294967295/0");
}

TEST(TileID, OverscaleFactor) {
    // Two to the power of the zoom difference: 5 - 3 = 2 gives 4. The outer parentheses keep the
    // macro from splitting at the commas in the braces.
    EXPECT_EQ((OverscaledTileID{5, 0, {3, 0, 0}}.overscaleFactor()), 4u);
    EXPECT_EQ((OverscaledTileID{3, 0, {3, 0, 0}}.overscaleFactor()), 1u);
    // A difference of 37 does not fit in 32 bits, and the result is 0.
    EXPECT_EQ((OverscaledTileID{40, 0, {3, 0, 0}}.overscaleFactor()), 0u);
}

TEST(TileID, ActionNames) {
    const char* names[] = {"RequestedFromCache",
                           "RequestedFromNetwork",
                           "LoadFromNetwork",
                           "LoadFromCache",
                           "StartParse",
                           "EndParse",
                           "Error",
                           "Cancelled",
                           "NullOp"};
    // Goes by number, so inserting or reordering an enumerator breaks this list.
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(tileActionName(TileAction(i)), names[i]);
    }
    EXPECT_STREQ(tileActionName(TileAction(9)), "");
}
