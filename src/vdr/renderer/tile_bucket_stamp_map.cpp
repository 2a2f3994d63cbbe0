/*
 * Stamps are looked up in one of two layouts held by the current storage: a nonzero inline count
 * selects a linear scan, otherwise a binary search runs over the sorted list, which is empty for
 * an empty map. A rebuild fills the scratch storage while it reads old stamps from the current
 * one, then swaps the two. Tiles enter only through a rebuild; an update changes just the stamp of
 * a tile that is already there.
 */
#include <vdr/renderer/tile_bucket_stamp_map.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdr {

const std::uint64_t* TileBucketStampMap::find(const OverscaledTileID& id) const {
    if (current.inlineCount != 0) {
        for (std::size_t i = 0; i < current.inlineCount; ++i) {
            if (current.present[i] && current.keys[i] == id) {
                return &current.values[i];
            }
        }
        return nullptr;
    }
    const auto it = std::lower_bound(current.sorted.begin(), current.sorted.end(), id,
                                     [](const auto& entry, const OverscaledTileID& key) { return entry.first < key; });
    return it == current.sorted.end() || !(it->first == id) ? nullptr : &it->second;
}

std::uint64_t* TileBucketStampMap::find(const OverscaledTileID& id) {
    return const_cast<std::uint64_t*>(std::as_const(*this).find(id));
}

std::uint64_t TileBucketStampMap::stamp(const OverscaledTileID& id) const {
    const auto* value = find(id);
    return value ? *value : 0;
}

// False covers both an absent tile and an equal stamp, so a caller that must tell them apart needs
// contains().
bool TileBucketStampMap::update(const OverscaledTileID& id, std::uint64_t stamp) {
    auto* value = find(id);
    if (!value || *value == stamp) {
        return false;
    }
    *value = stamp;
    return true;
}

void TileBucketStampMap::rebuild(const std::vector<std::reference_wrapper<const OverscaledTileID>>& ids) {
    if (ids.empty()) {
        clear();
        return;
    }
    // The choice goes by the list's length before repeats are dropped: 13 ids with one repeated
    // give a sorted list of 12 entries.
    if (ids.size() > inlineCapacity) {
        scratch.inlineCount = 0;
        auto& sorted = scratch.sorted;
        sorted.clear();
        // The stamp's slot holds the position first, so equal ids sort in the list's order.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            sorted.emplace_back(ids[i].get(), i);
        }
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(
            std::unique(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            sorted.end());
        // Positions give way to stamps here. This must come before the swap, since stamp()
        // searches the current storage; a tile new to the map gets 0.
        for (auto& entry : sorted) {
            entry.second = stamp(entry.first);
        }
    } else {
        scratch.sorted.clear();
        std::size_t count = 0;
        for (const auto& id : ids) {
            bool repeated = false;
            for (std::size_t i = 0; i < count && !repeated; ++i) {
                repeated = scratch.keys[i] == id.get();
            }
            if (repeated) {
                continue;
            }
            scratch.keys[count] = id.get();
            scratch.values[count] = stamp(id.get());
            scratch.present[count] = true;
            ++count;
        }
        for (std::size_t i = count; i < inlineCapacity; ++i) {
            scratch.present[i] = false;
        }
        scratch.inlineCount = count;
    }
    std::swap(current, scratch);
    // The scratch keeps its room for the next rebuild.
    scratch.inlineCount = 0;
    scratch.sorted.clear();
}

// The stamps are lost, so a later rebuild starts each tile at 0. The present flags may stay set
// because find() stops at the inline count.
void TileBucketStampMap::clear() {
    current.inlineCount = 0;
    current.sorted.clear();
}

}  // namespace vdr
