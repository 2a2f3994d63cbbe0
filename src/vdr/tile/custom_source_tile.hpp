#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/style/sources/custom_geometry_source.hpp>
#include <vdr/style/sources/custom_tile_broker.hpp>
#include <vdr/tile/feature_list_tile_data.hpp>
#include <vdr/tile/geometry_tile.hpp>
#include <vdr/util/geo_json.hpp>

#include <memory>
#include <string>

namespace vdr {

// A geometry tile of a custom geometry source: the application's GeoJSON
// arrives from the tile broker and is cut into the tile here. Lives on the
// thread that created it; the broker answers through the tile's own mailbox.
class CustomSourceTile final : public GeometryTile, public CustomTileDataReceiver {
public:
    using TileOptions = style::CustomGeometrySource::TileOptions;

    CustomSourceTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                     std::shared_ptr<const TileOptions> options, ActorHandle<CustomTileBroker> broker,
                     TileStatusObserver* observer = nullptr);
    ~CustomSourceTile() override;

    void setNeed(TileNeed need) override;
    void findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) override;

    // Message from the broker; every delivery replaces the tile's data.
    void setTileData(const GeoJSONValue& data) override;

private:
    bool stale_ = true;
    TileNeed need_ = TileNeed::Optional;
    std::shared_ptr<const TileOptions> options_;
    ActorHandle<CustomTileBroker> broker_;
    std::shared_ptr<ActorMailbox> mailbox_;
    ActorHandle<CustomSourceTile> self_;
};

// The features of one tile cut from GeoJSON with a custom source's options;
// empty unless the GeoJSON is a feature collection with features.
TileGeoFeatures cutCustomTile(const GeoJSONValue& data, const CanonicalTileID& id,
                              const style::CustomGeometrySource::TileOptions& options);

}  // namespace vdr
