#pragma once

#include <vdr/tile/hillshade_bucket_base.hpp>
#include <vdr/tile/raster_dem_tile_worker.hpp>
#include <vdr/tile/raster_tile_base.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vdr {

using RasterDEMTileDrawData = ImageTileDrawData<HillshadeBucketBase>;

// A tile of a raster-dem source: an elevation image decoded on the worker
// pool, whose border takes the edge pixels of its eight neighbours. Lives on
// the thread that created it (the render thread).
class RasterDEMSourceTile final : public RasterTileBase<HillshadeBucketBase, ElevationDecodeWorker> {
public:
    // Neighbour bits of filledNeighbours.
    enum Neighbour : std::uint8_t {
        Left = 1,
        Right = 2,
        UpperLeft = 4,
        Upper = 8,
        UpperRight = 16,
        LowerLeft = 32,
        Lower = 64,
        LowerRight = 128,
        Complete = 255,
    };

    // Throws std::out_of_range for a tile set without URL templates.
    RasterDEMSourceTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                        const Tileset& tileset, TileStatusObserver* observer = nullptr);

    // Copies the edge pixels of a neighbouring tile into this tile's border;
    // mask is that neighbour's bit. Tiles that are not neighbours (across the
    // antimeridian included) or lack a bucket are ignored.
    void backfillBorder(const RasterDEMSourceTile& borderTile, std::uint8_t mask);

    // The bits of the current bucket: new data (a refreshed tile) comes with only its own edges.
    std::uint8_t filledNeighbours() const;
    RasterDEMEncoding encoding() const { return encoding_; }

private:
    void requestParse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) override;

    // Rows above the first and below the last, filled from the start.
    std::uint8_t absentRows = 0;
    std::uint8_t filledNeighbours_ = 0;
    // The bucket whose border filledNeighbours_ describes.
    std::weak_ptr<HillshadeBucketBase> filledBucket;
    RasterDEMEncoding encoding_;
};

}  // namespace vdr
