/*
 * Holds finished tiles in a map by id, beside a list that runs from the oldest id to the newest
 * and decides eviction. A tile that is evicted, refused or cleared is cancelled and parked in
 * pendingReleases_, while pop gives ownership to the caller. Parked tiles stay there until
 * deferPendingReleases moves them into a scheduled task. runningReleases_ counts those tasks under
 * the mutex.
 */
#include <vdr/tile/retained_tile_cache.hpp>

#include <vdr/tile/tile.hpp>

#include <algorithm>

namespace vdr {

RetainedTileCache::RetainedTileCache(TaggedScheduler scheduler, std::uint32_t bound)
    : scheduler_(std::move(scheduler)), bound_(bound) {}

// Tiles still parked are destroyed right here. The wait is needed because scheduled tasks capture
// this and touch the mutex, the counter and the condition variable.
RetainedTileCache::~RetainedTileCache() {
    clear();
    pendingReleases_.clear();
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return runningReleases_ == 0; });
}

void RetainedTileCache::removeKey(const OverscaledTileID& id) {
    orderedKeys_.remove(id);
}

void RetainedTileCache::setSize(std::uint32_t bound) {
    bound_ = bound;
    while (orderedKeys_.size() > bound_) {
        // A copy, because removeKey destroys the list node that a reference would point into.
        const OverscaledTileID oldest = orderedKeys_.front();
        removeKey(oldest);
        auto it = tiles_.find(oldest);
        if (it != tiles_.end()) {
            auto tile = std::move(it->second);
            tiles_.erase(it);
            deferredRelease(std::move(tile));
        }
    }
}

void RetainedTileCache::add(const OverscaledTileID& id, std::unique_ptr<Tile> tile) {
    if (!tile->renderable || bound_ == 0) {
        deferredRelease(std::move(tile));
        return;
    }
    auto [it, inserted] = tiles_.try_emplace(id);
    if (inserted) {
        it->second = std::move(tile);
    } else {
        // The older tile stays; the id becomes the newest.
        deferredRelease(std::move(tile));
        // Dropping the old position keeps each id in the list once, so its size matches the map's.
        removeKey(id);
    }
    orderedKeys_.push_back(id);
    // With a bound of 2 and ids A and B held, adding C makes three keys, and A at the front is
    // evicted.
    if (orderedKeys_.size() > bound_) {
        if (auto evicted = pop(orderedKeys_.front())) {
            deferredRelease(std::move(evicted));
        }
    }
}

std::unique_ptr<Tile> RetainedTileCache::pop(const OverscaledTileID& id) {
    auto it = tiles_.find(id);
    if (it == tiles_.end()) {
        return nullptr;
    }
    auto tile = std::move(it->second);
    tiles_.erase(it);
    removeKey(id);
    return tile;
}

Tile* RetainedTileCache::get(const OverscaledTileID& id) const {
    auto it = tiles_.find(id);
    return it == tiles_.end() ? nullptr : it->second.get();
}

void RetainedTileCache::clear() {
    for (auto& entry : tiles_) {
        deferredRelease(std::move(entry.second));
    }
    tiles_.clear();
    orderedKeys_.clear();
}

void RetainedTileCache::deferredRelease(std::unique_ptr<Tile> tile) {
    tile->cancel();
    pendingReleases_.push_back(std::move(tile));
}

void RetainedTileCache::deferPendingReleases() {
    if (pendingReleases_.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++runningReleases_;
    }
    std::vector<std::shared_ptr<Tile>> batch;
    batch.reserve(pendingReleases_.size());
    for (auto& tile : pendingReleases_) {
        batch.emplace_back(std::move(tile));
    }
    pendingReleases_.clear();
    scheduler_.scheduler->schedule(scheduler_.tag, [this, batch = std::move(batch)]() mutable {
        // The tiles die before the counter drops, so a destructor that saw zero knows they are
        // gone. Notifying under the lock keeps the condition variable alive until the call is
        // done.
        batch.clear();
        std::lock_guard lock(mutex_);
        --runningReleases_;
        released_.notify_all();
    });
}

}  // namespace vdr
