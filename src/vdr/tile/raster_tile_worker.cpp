#include <vdr/tile/raster_tile_worker.hpp>

#include <vdr/renderer/buckets/raster_bucket.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

RasterDecodeWorker::RasterDecodeWorker(ActorHandle<RasterTileBase<RasterBucket, RasterDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void RasterDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) {
    using Tile = RasterTileBase<RasterBucket, RasterDecodeWorker>;
    if (!data) {
        tile_.invoke(&Tile::onParsed, std::shared_ptr<RasterBucket>(), correlationID);
        return;
    }
    try {
        auto bucket = std::make_shared<RasterBucket>(decodeImage(*data));
        tile_.invoke(&Tile::onParsed, std::move(bucket), correlationID);
    } catch (...) {
        tile_.invoke(&Tile::onError, std::current_exception(), correlationID);
    }
}

}  // namespace vdr
