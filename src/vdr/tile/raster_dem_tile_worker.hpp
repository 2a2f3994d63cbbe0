#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/tile/elevation_data.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

class ElevationDecodeWorker;
class HillshadeBucketBase;
template <typename BucketT, typename WorkerT>
class RasterTileBase;

// Decodes a raster-dem tile's bytes into its hillshade bucket with the
// elevation raster. Lives as an actor on the worker pool; replies reach the
// tile through the tile's mailbox.
class ElevationDecodeWorker {
public:
    explicit ElevationDecodeWorker(ActorHandle<RasterTileBase<HillshadeBucketBase, ElevationDecodeWorker>> tile);

    // No data makes an empty tile.
    void parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID, RasterDEMEncoding encoding);

private:
    ActorHandle<RasterTileBase<HillshadeBucketBase, ElevationDecodeWorker>> tile_;
};

}  // namespace vdr
