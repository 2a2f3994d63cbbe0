#include <vdr/tile/raster_tile_worker.hpp>

#include <vdr/tile/raster_bucket.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

RasterDecodeWorker::RasterDecodeWorker(ActorHandle<RasterTileBase<RasterBucket, RasterDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void RasterDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) {
    replyWithBucket(tile_, data, correlationID,
                    [](const std::string& bytes) { return std::make_shared<RasterBucket>(decodeImage(bytes)); });
}

}  // namespace vdr
