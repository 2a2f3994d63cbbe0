/*
 * Has a raster tile's encoded image decoded into a bucket, handing replyWithBucket the tile
 * handle, the bytes, the correlation id and a lambda that does just the decoding and the building.
 */
#include <vdr/tile/raster_tile_worker.hpp>

#include <vdr/tile/image_bucket_makers.hpp>
#include <vdr/tile/raster_bucket_base.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

RasterDecodeWorker::RasterDecodeWorker(ActorHandle<RasterTileBase<RasterBucketBase, RasterDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void RasterDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) {
    replyWithBucket(tile_, data, correlationID,
                    [](const std::string& bytes) { return makeRasterBucket(decodeImage(bytes)); });
}

}  // namespace vdr
