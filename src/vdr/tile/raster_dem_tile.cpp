#include <vdr/tile/raster_dem_tile.hpp>

#include <vdr/style/sources/tileset.hpp>

#include <cstdlib>

namespace vdr {

RasterDEMSourceTile::RasterDEMSourceTile(const OverscaledTileID& id_, std::string sourceID_,
                                         const TileCreateParams& parameters, const Tileset& tileset,
                                         TileStatusObserver* observer_)
    : RasterTileBase(Kind::RasterDEM, id_, std::move(sourceID_), parameters, observer_), encoding_(tileset.encoding) {
    // Rows above the first and below the last do not exist.
    if (id_.canonical.y == 0)
        absentRows |= UpperLeft | Upper | UpperRight;
    if (std::uint64_t(id_.canonical.y) + 1 == (std::uint64_t(1) << id_.canonical.z))
        absentRows |= LowerLeft | Lower | LowerRight;
    filledNeighbours_ = absentRows;
    startFetching(parameters, tileset);
}

std::uint8_t RasterDEMSourceTile::filledNeighbours() const {
    if (bucket && filledBucket.lock() != bucket)
        return absentRows;
    return filledNeighbours_;
}

void RasterDEMSourceTile::requestParse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) {
    worker().invoke(&ElevationDecodeWorker::parse, std::move(data), correlationID, encoding_);
}

void RasterDEMSourceTile::backfillBorder(const RasterDEMSourceTile& borderTile, std::uint8_t mask) {
    // Columns of the world copies counted through: at zoom 1 the one other
    // column is the neighbour on both sides, and only the wrap tells which.
    const std::int64_t n = std::int64_t(1) << id.canonical.z;
    std::int64_t dx = (std::int64_t(borderTile.id.wrap) * n + std::int64_t(borderTile.id.canonical.x)) -
                      (std::int64_t(id.wrap) * n + std::int64_t(id.canonical.x));
    const std::int64_t dy = std::int64_t(borderTile.id.canonical.y) - std::int64_t(id.canonical.y);
    if ((dx == 0 && dy == 0) || std::llabs(dy) > 1)
        return;
    if (std::llabs(dx) >= 2) {
        // A neighbour across the antimeridian given with the same wrap.
        if (std::llabs(dx + n) == 1)
            dx += n;
        else if (std::llabs(dx - n) == 1)
            dx -= n;
    }
    if (std::llabs(dx) > 1)
        return;
    const auto& border = borderTile.getBucket();
    if (!border || !bucket)
        return;
    // Tiles of one source normally share a size; a server may still mix them.
    if (border->elevationData().side != bucket->elevationData().side)
        return;
    if (filledBucket.lock() != bucket) {
        filledBucket = bucket;
        filledNeighbours_ = absentRows;
    }
    bucket->elevationData().backfillBorder(border->elevationData(), std::int8_t(dx), std::int8_t(dy));
    filledNeighbours_ |= mask;
    bucket->resetPrepared();
}

}  // namespace vdr
