#pragma once

#include <vdr/util/tile_id.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vdr {

// Calls visit(id, value) for every entry of `tiles` (a map ordered by
// OverscaledTileID) laid out deeper than `parent`, in the same world copy,
// whose canonical tile is the parent's or lies inside it, at a canonical zoom
// of at most maxCanonicalZ; in the map's order. Each deeper zoom is searched by
// columns through lower_bound, so a frame with thousands of tiles does not
// walk the whole map once per missing tile.
template <typename Tiles, typename Visit>
void forEachDescendantTile(const Tiles& tiles, const OverscaledTileID& parent, std::uint8_t maxCanonicalZ,
                           Visit&& visit) {
    constexpr auto lowestWrap = std::numeric_limits<std::int16_t>::min();
    const CanonicalTileID& top = parent.canonical;
    auto level = tiles.end();
    if (parent.overscaledZ < std::numeric_limits<std::uint8_t>::max())
        level = tiles.lower_bound(OverscaledTileID{std::uint8_t(parent.overscaledZ + 1), lowestWrap, {}});
    while (level != tiles.end()) {
        const std::uint8_t z = level->first.overscaledZ;
        const int deepest = std::min<int>(z, maxCanonicalZ);
        for (int c = top.z; c <= deepest; ++c) {
            const int shift = c - top.z;
            if (shift >= 32)
                break;
            const std::uint64_t x0 = std::uint64_t(top.x) << shift;
            const std::uint64_t x1 = std::uint64_t(top.x + std::uint64_t(1)) << shift;
            const std::uint64_t y0 = std::uint64_t(top.y) << shift;
            const std::uint64_t y1 = std::uint64_t(top.y + std::uint64_t(1)) << shift;
            const auto key = [&](std::uint64_t x) {
                return OverscaledTileID{z, parent.wrap, {std::uint8_t(c), std::uint32_t(x), std::uint32_t(y0)}};
            };
            for (std::uint64_t x = x0; x < x1 && x <= std::numeric_limits<std::uint32_t>::max();) {
                auto it = tiles.lower_bound(key(x));
                if (it == tiles.end())
                    break;
                const OverscaledTileID& id = it->first;
                if (id.overscaledZ != z || id.wrap != parent.wrap || id.canonical.z != c || id.canonical.x >= x1)
                    break;
                if (id.canonical.x != x) {
                    x = id.canonical.x;  // the next column that holds a tile
                    continue;
                }
                for (; it != tiles.end() && it->first.overscaledZ == z && it->first.wrap == parent.wrap &&
                       it->first.canonical.z == c && it->first.canonical.x == x && it->first.canonical.y < y1;
                     ++it) {
                    visit(it->first, it->second);
                }
                ++x;
            }
        }
        if (z == std::numeric_limits<std::uint8_t>::max())
            break;
        level = tiles.lower_bound(OverscaledTileID{std::uint8_t(z + 1), lowestWrap, {}});
    }
}

}  // namespace vdr
