#pragma once

#include <vdr/tile/geometry_tile.hpp>
#include <vdr/tile/tile_fetcher.hpp>

#include <memory>
#include <string>

namespace vdr {

class Tileset;

// The geometry tile of a vector source: its bytes come through a fetcher and
// are read as a protocol-buffer vector tile. Lives on the render thread.
class VectorSourceTile final : public GeometryTile {
public:
    VectorSourceTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                     const Tileset& tileset, TileStatusObserver* observer = nullptr);
    ~VectorSourceTile() override;

    // None (no bytes) makes an empty tile.
    void setData(std::shared_ptr<const std::string> data);
    void cancel() override;
    void setNeed(TileNeed need) override;
    void setRefreshParams(const TileRefreshParams& params) override;

    const TileFetcher& fetcher() const { return *fetcher_; }

private:
    std::unique_ptr<TileFetcher> fetcher_;
};

}  // namespace vdr
