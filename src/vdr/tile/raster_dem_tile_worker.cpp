#include <vdr/tile/raster_dem_tile_worker.hpp>

#include <vdr/tile/hillshade_bucket.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

ElevationDecodeWorker::ElevationDecodeWorker(ActorHandle<RasterTileBase<HillshadeBucket, ElevationDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void ElevationDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID,
                                  RasterDEMEncoding encoding) {
    replyWithBucket(tile_, data, correlationID, [encoding](const std::string& bytes) {
        return std::make_shared<HillshadeBucket>(decodeImage(bytes), encoding);
    });
}

}  // namespace vdr
