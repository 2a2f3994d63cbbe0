#pragma once

#include <vdr/actor/mailbox.hpp>
#include <vdr/util/tile_id.hpp>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vdr {

class Tile;

// Recently used tiles of a render source, oldest first out. Tiles leaving it
// are cancelled at once and destroyed later, in batches, on the scheduler.
// Used on the tile pyramid's thread; release tasks touch only the counter.
class RetainedTileCache {
public:
    explicit RetainedTileCache(TaggedScheduler scheduler, std::uint32_t bound = 0);
    ~RetainedTileCache();
    RetainedTileCache(const RetainedTileCache&) = delete;
    RetainedTileCache& operator=(const RetainedTileCache&) = delete;

    void setSize(std::uint32_t bound);
    void add(const OverscaledTileID& id, std::unique_ptr<Tile> tile);
    std::unique_ptr<Tile> pop(const OverscaledTileID& id);
    Tile* get(const OverscaledTileID& id) const;
    bool has(const OverscaledTileID& id) const { return tiles_.count(id) != 0; }
    void clear();

    void deferredRelease(std::unique_ptr<Tile> tile);
    // Hands the tiles released so far to one background task.
    void deferPendingReleases();

    std::size_t size() const { return orderedKeys_.size(); }
    std::uint32_t bound() const { return bound_; }
    std::size_t pendingReleaseCount() const { return pendingReleases_.size(); }

private:
    void removeKey(const OverscaledTileID& id);

    std::map<OverscaledTileID, std::unique_ptr<Tile>> tiles_;
    std::list<OverscaledTileID> orderedKeys_;
    TaggedScheduler scheduler_;
    std::vector<std::unique_ptr<Tile>> pendingReleases_;
    std::uint32_t runningReleases_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    std::uint32_t bound_ = 0;
};

}  // namespace vdr
