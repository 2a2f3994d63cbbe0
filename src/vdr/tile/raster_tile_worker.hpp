#pragma once

#include <vdr/actor/actor_handle.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class RasterBucketBase;
class RasterDecodeWorker;
template <typename BucketT, typename WorkerT>
class RasterTileBase;

// Decodes a raster tile's bytes into its bucket. Lives as an actor on the
// worker pool; replies reach the tile through the tile's mailbox.
class RasterDecodeWorker {
public:
    explicit RasterDecodeWorker(ActorHandle<RasterTileBase<RasterBucketBase, RasterDecodeWorker>> tile);

    // No data makes an empty tile.
    void parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID);

private:
    ActorHandle<RasterTileBase<RasterBucketBase, RasterDecodeWorker>> tile_;
};

}  // namespace vdr
