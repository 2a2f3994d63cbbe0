/*
 * Asks a broker for the GeoJSON of one tile and cuts the answer into tile features. setNeed sends
 * fetch and cancel messages, the broker answers through the tile's mailbox, and setTileData passes
 * the delivery through cutCustomTile on to the base class. The destructor closes the mailbox
 * before it tells the broker to forget the tile.
 */
#include <vdr/tile/custom_source_tile.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/geometry/tiler_clip.hpp>
#include <vdr/geometry/tiler_feature.hpp>
#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/style/sources/custom_tile_broker.hpp>
#include <vdr/tile/feature_list_tile_data.hpp>

#include <cmath>

namespace vdr {

TileGeoFeatures cutCustomTile(const GeoJSONValue& data, const CanonicalTileID& id,
                              const style::CustomGeometrySource::TileOptions& options) {
    if (!data.is<GeoFeatureCollection>() || data.get<GeoFeatureCollection>().empty()) {
        return {};
    }
    constexpr double extent = 8192.0;
    const double zoomScale = std::ldexp(1.0, id.z);
    // Tile units per pixel of the source's tile size, in whole numbers: 512 gives 16.
    const std::uint32_t scale = 8192u / options.tileSize;
    const double tolerance = options.tolerance * scale / extent / zoomScale;
    // The buffer as a fraction of a tile: 128 pixels at 16 units each is 2048 / 8192 = 0.25.
    const double buffer = double(std::uint16_t(options.buffer * scale)) / extent;

    TilerFeatures features = projectTilerFeatures(data.get<GeoFeatureCollection>(), tolerance, false);
    if (options.wrap) {
        features = wrapTilerFeatures(std::move(features), buffer, false);
    }
    // Clip bounds are fractions of the world's width. Tile x = 1 at zoom 1 with a buffer of 0.25
    // keeps 0.375 to 1.125.
    if (options.clip) {
        features = clipTilerFeatures<TilerAxis::X>(features, (id.x - buffer) / zoomScale,
                                                   (id.x + 1 + buffer) / zoomScale, -1, 2, false);
        features = clipTilerFeatures<TilerAxis::Y>(features, (id.y - buffer) / zoomScale,
                                                   (id.y + 1 + buffer) / zoomScale, -1, 2, false);
    }
    TilerTile tile(features, id.z, id.x, id.y, std::uint16_t(extent), tolerance, false);
    return std::move(tile.result.features);
}

// Must run on a thread that has a current scheduler, as the mailbox is bound to it.
CustomSourceTile::CustomSourceTile(const OverscaledTileID& id_, std::string sourceID_,
                                   const TileCreateParams& parameters, std::shared_ptr<const TileOptions> options,
                                   ActorHandle<CustomTileBroker> broker, TileStatusObserver* observer_)
    : GeometryTile(id_, std::move(sourceID_), parameters, observer_),
      options_(std::move(options)),
      broker_(std::move(broker)),
      mailbox_(makeActorMailbox(*Scheduler::current())),
      self_(*this, mailbox_) {}

CustomSourceTile::~CustomSourceTile() {
    // Deliveries already queued must not reach a tile that is going away.
    mailbox_->close();
    broker_.invoke(&CustomTileBroker::removeTile, id);
}

// stale_ starts out true, so the first call gets past the early return even when the need is
// unchanged. Each later change to Required fetches again, while a change to Optional cancels only
// if there is nothing to render yet.
void CustomSourceTile::setNeed(TileNeed need) {
    if (need == need_ && !stale_) {
        return;
    }
    need_ = need;
    if (need == TileNeed::Required) {
        broker_.invoke(&CustomTileBroker::fetchTile, id, self_);
        stale_ = false;
    } else if (!renderable) {
        broker_.invoke(&CustomTileBroker::cancelTile, id);
    }
}

// Unusable GeoJSON still sets an empty feature list, so the tile's earlier data is replaced in
// that case too.
void CustomSourceTile::setTileData(const GeoJSONValue& data) {
    auto features = std::make_shared<const TileGeoFeatures>(cutCustomTile(data, id.canonical, *options_));
    setData(std::make_unique<FeatureListTileData>(std::move(features)));
}

void CustomSourceTile::findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) {
    findSingleLayerSourceFeatures(result, options);
}

}  // namespace vdr
