#pragma once

#include <vdr/tile/raster_bucket_base.hpp>
#include <vdr/tile/raster_tile_base.hpp>
#include <vdr/tile/raster_tile_worker.hpp>

#include <string>

namespace vdr {

using RasterTileDrawData = ImageTileDrawData<RasterBucketBase>;

// A tile of a raster source: one image, decoded on the worker pool. Lives on
// the thread that created it (the render thread).
class RasterSourceTile final : public RasterTileBase<RasterBucketBase, RasterDecodeWorker> {
public:
    // Throws std::out_of_range for a tile set without URL templates.
    RasterSourceTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                     const Tileset& tileset, TileStatusObserver* observer = nullptr);

private:
    void requestParse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) override;
};

}  // namespace vdr
