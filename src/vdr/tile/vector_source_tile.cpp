/*
 * Connects a geometry tile to its fetcher: the hooks hand arriving bytes to setData and failures
 * to setError, while need and refresh parameters go straight on to the fetcher.
 */
#include <vdr/tile/vector_source_tile.hpp>

#include <vdr/style/sources/tileset.hpp>
#include <vdr/tile/pbf_tile_data.hpp>

namespace vdr {

VectorSourceTile::VectorSourceTile(const OverscaledTileID& id_, std::string sourceID_,
                                   const TileCreateParams& parameters, const Tileset& tileset,
                                   TileStatusObserver* observer_)
    : GeometryTile(id_, std::move(sourceID_), parameters, observer_),
      fetcher_(std::make_unique<TileFetcher>(
          *this, id_, parameters, tileset,
          TileFetcher::Hooks{[this](std::shared_ptr<const std::string> data) { setData(std::move(data)); },
                             [this](std::exception_ptr error) { setError(std::move(error)); }})) {}

// The fetcher refers to this tile and its hooks capture it, so it is stopped and destroyed while
// the tile is still whole.
VectorSourceTile::~VectorSourceTile() {
    cancel();
    fetcher_.reset();
}

void VectorSourceTile::cancel() {
    GeometryTile::cancel();
    if (fetcher_) {
        fetcher_->stop();
    }
}

void VectorSourceTile::setData(std::shared_ptr<const std::string> data) {
    // Bytes that arrive once the tile is obsolete are dropped before a wrapper is built for them.
    if (obsolete.load()) {
        return;
    }
    GeometryTile::setData(data ? std::make_unique<PbfTileData>(std::move(data)) : nullptr);
}

void VectorSourceTile::setNeed(TileNeed need) {
    fetcher_->setNeed(need);
}

void VectorSourceTile::setRefreshParams(const TileRefreshParams& params) {
    fetcher_->setRefreshParams(params);
}

}  // namespace vdr
