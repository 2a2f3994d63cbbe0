#include <vdr/tile/geojson_source_tile.hpp>

#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/tile/feature_list_tile_data.hpp>

namespace vdr {

GeoJSONSourceTile::GeoJSONSourceTile(const OverscaledTileID& id_, std::string sourceID_,
                                     const TileCreateParams& parameters,
                                     std::shared_ptr<style::GeoJSONTileProvider> data, TileStatusObserver* observer_)
    : GeometryTile(id_, std::move(sourceID_), parameters, observer_) {
    updateData(std::move(data), false);
}

GeoJSONSourceTile::~GeoJSONSourceTile() {
    // Waits while a feature callback holds the tile.
    weakFactory_.invalidate();
    data_.reset();
}

void GeoJSONSourceTile::updateData(std::shared_ptr<style::GeoJSONTileProvider> data, bool resetFirst) {
    data_ = std::move(data);
    if (resetFirst)
        reset();
    if (!data_)
        return;
    // By its control block, not its address: a provider gone meanwhile may see
    // its address reused by the one the tile uses now.
    std::weak_ptr<style::GeoJSONTileProvider> asked = data_;
    data_->getTile(id.canonical, [tile = weakFactory_.weakHandle(), asked](std::vector<TileGeoFeature> features) {
        // Held to the end: a tile the retained cache let go is destroyed on a
        // worker, which must wait until this answer is done with it.
        const auto held = tile.lock();
        if (!held)
            return;
        GeoJSONSourceTile* self = held.get();
        if (self->obsolete.load())
            return;
        const bool sameProvider = !asked.owner_before(self->data_) && !self->data_.owner_before(asked);
        if (!sameProvider)
            return;
        self->setData(
            std::make_unique<FeatureListTileData>(std::make_shared<const TileGeoFeatures>(std::move(features))));
    });
}

void GeoJSONSourceTile::findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) {
    findSingleLayerSourceFeatures(result, options);
}

}  // namespace vdr
