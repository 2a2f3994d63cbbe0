#include <vdr/style/sources/custom_tile_broker.hpp>

#include <algorithm>

namespace vdr {

CustomTileBroker::CustomTileBroker(TileFunction fetchTileFunction, TileFunction cancelTileFunction)
    : fetchTileFunction_(std::move(fetchTileFunction)), cancelTileFunction_(std::move(cancelTileFunction)) {}

void CustomTileBroker::fetchTile(const OverscaledTileID& id, ActorHandle<CustomTileDataReceiver> tile) {
    std::lock_guard lock(mutex_);
    auto cached = cache_.find(id.canonical);
    const bool served = cached != cache_.end();
    if (served) {
        tile.invoke(&CustomTileDataReceiver::setTileData, GeoJSONValue(*cached->second));
    }
    auto& entries = waiting_[id.canonical];
    auto same = std::find_if(entries.begin(), entries.end(), [&](const WaitingTile& entry) {
        return entry.overscaledZ == id.overscaledZ && entry.wrap == id.wrap;
    });
    if (same != entries.end()) {
        same->tile = std::move(tile);
        return;
    }
    entries.push_back({id.overscaledZ, id.wrap, std::move(tile)});
    if (!served && fetchTileFunction_) {
        fetchTileFunction_(id.canonical);
    }
}

void CustomTileBroker::cancelTile(const OverscaledTileID& id) {
    std::lock_guard lock(mutex_);
    if (waiting_.find(id.canonical) != waiting_.end() && cancelTileFunction_) {
        cancelTileFunction_(id.canonical);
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
        entries.erase(same);
        if (cancelTileFunction_) {
            cancelTileFunction_(id.canonical);
        }
    }
    if (entries.empty()) {
        waiting_.erase(found);
        cache_.erase(id.canonical);
    }
}

void CustomTileBroker::setTileData(const CanonicalTileID& id, const GeoJSONValue& data) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id);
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
