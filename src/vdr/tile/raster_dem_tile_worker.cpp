#include <vdr/tile/raster_dem_tile_worker.hpp>

#include <vdr/renderer/buckets/hillshade_bucket.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/util/image_decoding.hpp>

namespace vdr {

ElevationDecodeWorker::ElevationDecodeWorker(ActorHandle<RasterTileBase<HillshadeBucket, ElevationDecodeWorker>> tile)
    : tile_(std::move(tile)) {}

void ElevationDecodeWorker::parse(std::shared_ptr<const std::string> data, std::uint64_t correlationID,
                                  RasterDEMEncoding encoding) {
    using Tile = RasterTileBase<HillshadeBucket, ElevationDecodeWorker>;
    if (!data) {
        tile_.invoke(&Tile::onParsed, std::shared_ptr<HillshadeBucket>(), correlationID);
        return;
    }
    try {
        auto bucket = std::make_shared<HillshadeBucket>(decodeImage(*data), encoding);
        tile_.invoke(&Tile::onParsed, std::move(bucket), correlationID);
    } catch (...) {
        tile_.invoke(&Tile::onError, std::current_exception(), correlationID);
    }
}

}  // namespace vdr
