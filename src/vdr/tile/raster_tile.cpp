/*
 * Starts the fetch of a raster tile and hands the bytes that arrive to its decode worker.
 */
#include <vdr/tile/raster_tile.hpp>

namespace vdr {

RasterSourceTile::RasterSourceTile(const OverscaledTileID& id_, std::string sourceID_,
                                   const TileCreateParams& parameters, const Tileset& tileset,
                                   TileStatusObserver* observer_)
    : RasterTileBase(Kind::Raster, id_, std::move(sourceID_), parameters, observer_) {
    // An answer during this call can already reach requestParse below, because the base
    // constructor has finished.
    startFetching(parameters, tileset);
}

void RasterSourceTile::requestParse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) {
    worker().invoke(&RasterDecodeWorker::parse, std::move(data), correlationID);
}

}  // namespace vdr
