/*
 * Turns elevation image bytes into a hillshade bucket and sends it to the tile as a message.
 */
#include <vdr/tile/raster_dem_tile_worker.hpp>

#include <vdr/tile/hillshade_bucket_base.hpp>
#include <vdr/tile/image_bucket_makers.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

ElevationDecodeWorker::ElevationDecodeWorker(
    ActorHandle<RasterTileBase<HillshadeBucketBase, ElevationDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void ElevationDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID,
                                  RasterDEMEncoding encoding) {
    // The lambda runs before this call returns, and only for non-null data; correlationID goes
    // back unchanged so the tile can recognise its latest request.
    replyWithBucket(tile_, data, correlationID,
                    [encoding](const std::string& bytes) { return makeHillshadeBucket(decodeImage(bytes), encoding); });
}

}  // namespace vdr
