#include <vdr/renderer/tile_descendants.hpp>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

using namespace vdr;

namespace {

using Tiles = std::map<OverscaledTileID, int>;

// The plain definition: every entry deeper than the parent, in its world copy,
// at or inside its canonical tile, within the canonical zoom limit.
std::vector<OverscaledTileID> byWalkingAll(const Tiles& tiles, const OverscaledTileID& parent, std::uint8_t maxZ) {
    std::vector<OverscaledTileID> result;
    for (const auto& [id, value] : tiles) {
        if (id.overscaledZ <= parent.overscaledZ || id.wrap != parent.wrap || id.canonical.z > maxZ ||
            id.canonical.z < parent.canonical.z)
            continue;
        const int shift = id.canonical.z - parent.canonical.z;
        if ((id.canonical.x >> shift) == parent.canonical.x && (id.canonical.y >> shift) == parent.canonical.y)
            result.push_back(id);
    }
    return result;
}

std::vector<OverscaledTileID> bySearch(const Tiles& tiles, const OverscaledTileID& parent, std::uint8_t maxZ) {
    std::vector<OverscaledTileID> result;
    forEachDescendantTile(tiles, parent, maxZ, [&](const OverscaledTileID& id, int value) {
        EXPECT_EQ(value, tiles.at(id));
        result.push_back(id);
    });
    return result;
}

OverscaledTileID tileAt(std::mt19937& random, int z, int overscale, int wrap) {
    const std::uint32_t n = std::uint32_t(1) << z;
    return {std::uint8_t(z + overscale), std::int16_t(wrap), {std::uint8_t(z), std::uint32_t(random() % n), std::uint32_t(random() % n)}};
}

}  // namespace

// Tiles near a parent at several zooms, overscaled and not, in three world
// copies, plus tiles elsewhere: the search finds exactly the walk's tiles in
// the map's order.
TEST(TileDescendants, FindTheSameTilesInTheSameOrderAsAWalkOverAll) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        Tiles tiles;
        const int parentZ = int(random() % 6);
        const OverscaledTileID parent = tileAt(random, parentZ, int(random() % 2), int(random() % 3) - 1);
        tiles.emplace(parent, 0);
        const int count = int(random() % 200);
        for (int i = 0; i < count; ++i) {
            const int z = parentZ + int(random() % 5);
            const int wrap = random() % 4 ? parent.wrap : int(random() % 3) - 1;
            OverscaledTileID id = tileAt(random, z, random() % 3 ? 0 : int(random() % 3), wrap);
            if (random() % 2 && z >= parentZ) {
                // Inside the parent's tile.
                const int shift = z - parentZ;
                const std::uint32_t span = std::uint32_t(1) << shift;
                id.canonical.x = (parent.canonical.x << shift) + std::uint32_t(random() % span);
                id.canonical.y = (parent.canonical.y << shift) + std::uint32_t(random() % span);
            }
            tiles.emplace(id, i + 1);
        }
        const std::uint8_t maxZ = std::uint8_t(parentZ + random() % 6);
        EXPECT_EQ(bySearch(tiles, parent, maxZ), byWalkingAll(tiles, parent, maxZ)) << "round " << round;
    }
}

TEST(TileDescendants, EdgesOfThePyramid) {
    Tiles tiles;
    // The last column and row of zoom 20 under the last tile of zoom 3, one
    // tile at the deepest overscaled zoom, and neighbours just outside.
    const std::uint32_t last20 = (std::uint32_t(1) << 20) - 1;
    tiles.emplace(OverscaledTileID{20, 0, {20, last20, last20}}, 1);
    tiles.emplace(OverscaledTileID{255, 0, {20, last20, last20}}, 2);
    tiles.emplace(OverscaledTileID{20, 0, {20, last20 - (1 << 17), last20}}, 3);
    tiles.emplace(OverscaledTileID{20, 1, {20, last20, last20}}, 4);
    tiles.emplace(OverscaledTileID{3, 0, {3, 7, 7}}, 5);
    for (const OverscaledTileID& parent :
         {OverscaledTileID{3, 0, {3, 7, 7}}, OverscaledTileID{0, 0, {0, 0, 0}},
          OverscaledTileID{255, 0, {20, last20, last20}}, OverscaledTileID{254, 0, {20, last20, last20}}}) {
        for (std::uint8_t maxZ : {std::uint8_t(19), std::uint8_t(20), std::uint8_t(255)})
            EXPECT_EQ(bySearch(tiles, parent, maxZ), byWalkingAll(tiles, parent, maxZ))
                << toString(parent) << " " << int(maxZ);
    }
    EXPECT_EQ(bySearch(tiles, OverscaledTileID{3, 0, {3, 7, 7}}, 255).size(), 2u);
    EXPECT_TRUE(bySearch(Tiles{}, OverscaledTileID{0, 0, {0, 0, 0}}, 255).empty());
}
