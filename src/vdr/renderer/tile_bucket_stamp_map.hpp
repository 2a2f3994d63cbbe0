#pragma once

#include <vdr/util/tile_id.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vdr {

// Which bucket each rendered tile's drawables were built from. Up to twelve
// tiles (a usual screen) live inline and are searched linearly; more move
// into a sorted list searched by halves. Rebuilt every frame into a reused
// scratch whose list keeps its room, so a steady tile count allocates
// nothing (a hash map's nodes were made again for every tile, every layer,
// every frame). Render thread only.
class TileBucketStampMap {
public:
    static constexpr std::size_t inlineCapacity = 12;

    bool contains(const OverscaledTileID& id) const { return find(id) != nullptr; }
    // 0 when the tile is absent or none was built.
    std::uint64_t stamp(const OverscaledTileID& id) const;
    // Only for a tile already present; true when the stored value changed.
    bool update(const OverscaledTileID& id, std::uint64_t stamp);

    // Keeps exactly the given tiles, in order, with the stamps they had; a
    // repeated id keeps its first entry.
    void rebuild(const std::vector<std::reference_wrapper<const OverscaledTileID>>& ids);
    void clear();

    std::size_t size() const { return current.inlineCount != 0 ? current.inlineCount : current.sorted.size(); }
    bool isInline() const { return current.sorted.empty(); }

private:
    const std::uint64_t* find(const OverscaledTileID& id) const;
    std::uint64_t* find(const OverscaledTileID& id);

    struct Storage {
        std::array<OverscaledTileID, inlineCapacity> keys{};
        std::array<std::uint64_t, inlineCapacity> values{};
        std::array<bool, inlineCapacity> present{};
        std::size_t inlineCount = 0;
        // By id; the order of the rebuild's list breaks ties, so a repeat keeps the first entry.
        std::vector<std::pair<OverscaledTileID, std::uint64_t>> sorted;
    };

    Storage current;
    Storage scratch;
};

}  // namespace vdr
