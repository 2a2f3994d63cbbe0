/*
 * Stands between tiles that need data and the application that supplies it. Requests are grouped
 * in waiting_ by canonical tile, since several tiles that differ only in overscaledZ or wrap share
 * the same data; cache_ keeps the latest data for such a group. One mutex guards both maps and is
 * also held during the application's callbacks, so a slow callback holds up the other calls.
 */
#include <vdr/style/sources/custom_tile_broker.hpp>

#include <algorithm>

namespace vdr {

CustomTileBroker::CustomTileBroker(TileFunction fetchTileFunction, TileFunction cancelTileFunction)
    : fetchTileFunction_(std::move(fetchTileFunction)), cancelTileFunction_(std::move(cancelTileFunction)) {}

void CustomTileBroker::fetchTile(const OverscaledTileID& id, ActorHandle<CustomTileDataReceiver> tile) {
    std::lock_guard lock(mutex_);
    auto cached = cache_.find(id.canonical);
    const bool served = cached != cache_.end();
    // Cached data answers the tile at once, but the tile is still entered below so that it
    // receives later updates.
    if (served) {
        tile.invoke(&CustomTileDataReceiver::setTileData, GeoJSONValue(*cached->second));
    }
    auto& entries = waiting_[id.canonical];
    auto same = std::find_if(entries.begin(), entries.end(), [&](const WaitingTile& entry) {
        return entry.overscaledZ == id.overscaledZ && entry.wrap == id.wrap;
    });
    if (same != entries.end()) {
        // The newest handle replaces the old one, so later data goes to the tile that asked last.
        same->tile = std::move(tile);
        // A request the application was told to drop is made again.
        const bool askAgain = !same->wanted && !served;
        same->wanted = true;
        if (askAgain && fetchTileFunction_) {
            fetchTileFunction_(id.canonical);
        }
        return;
    }
    entries.push_back({id.overscaledZ, id.wrap, std::move(tile)});
    if (!served && fetchTileFunction_) {
        fetchTileFunction_(id.canonical);
    }
}

// Only marks the entry as unwanted; it stays in waiting_, so data that arrives anyway is still
// delivered. Use removeTile to drop it.
void CustomTileBroker::cancelTile(const OverscaledTileID& id) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id.canonical);
    if (found == waiting_.end()) {
        return;
    }
    for (WaitingTile& entry : found->second) {
        if (entry.overscaledZ == id.overscaledZ && entry.wrap == id.wrap) {
            entry.wanted = false;
        }
    }
    cancelUnlessWanted(id.canonical, found->second);
}

// While nothing is cached, one wanted entry is enough to hold back the cancel: of two wraps
// waiting for a tile, cancelling one leaves the request standing.
void CustomTileBroker::cancelUnlessWanted(const CanonicalTileID& id, const std::vector<WaitingTile>& entries) {
    const bool stillWanted = cache_.find(id) == cache_.end() &&
                             std::any_of(entries.begin(), entries.end(), [](const WaitingTile& e) { return e.wanted; });
    if (!stillWanted && cancelTileFunction_) {
        cancelTileFunction_(id);
    }
}

void CustomTileBroker::removeTile(const OverscaledTileID& id) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id.canonical);
    if (found == waiting_.end()) {
        return;
    }
    auto& entries = found->second;
    auto same = std::find_if(entries.begin(), entries.end(), [&](const WaitingTile& entry) {
        return entry.overscaledZ == id.overscaledZ && entry.wrap == id.wrap;
    });
    if (same != entries.end()) {
        // Erased before the check, so that the leaving tile does not count as still wanting the
        // data.
        entries.erase(same);
        cancelUnlessWanted(id.canonical, entries);
    }
    if (entries.empty()) {
        waiting_.erase(found);
        // The cached data lives only as long as some tile of the group is entered.
        cache_.erase(id.canonical);
    }
}

void CustomTileBroker::setTileData(const CanonicalTileID& id, const GeoJSONValue& data) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id);
    // Data for a tile that nobody has entered is dropped, not cached.
    if (found == waiting_.end()) {
        return;
    }
    auto copy = std::make_unique<GeoJSONValue>(data);
    for (const WaitingTile& entry : found->second) {
        entry.tile.invoke(&CustomTileDataReceiver::setTileData, GeoJSONValue(*copy));
    }
    cache_[id] = std::move(copy);
}

}  // namespace vdr
