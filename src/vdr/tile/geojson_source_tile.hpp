#pragma once

#include <vdr/tile/geometry_tile.hpp>
#include <vdr/util/weak_handle.hpp>

#include <memory>
#include <string>

namespace vdr {

namespace style {
class GeoJSONTileProvider;
}

// The geometry tile of a GeoJSON source: its features come already decoded
// from the source's tile provider. Lives on the thread that made it (the
// render thread); the provider's answers reach it through a weak handle.
class GeoJSONSourceTile final : public GeometryTile {
public:
    GeoJSONSourceTile(const OverscaledTileID& id, std::string sourceID, const TileCreateParams& parameters,
                      std::shared_ptr<style::GeoJSONTileProvider> data, TileStatusObserver* observer = nullptr);
    ~GeoJSONSourceTile() override;

    // Asks the provider for this tile's features; an answer from a provider
    // replaced in the meantime is dropped.
    void updateData(std::shared_ptr<style::GeoJSONTileProvider> data, bool resetFirst);

    void findSourceFeatures(std::vector<QueriedFeature>& result, const SourceQueryOptions& options) override;

private:
    std::shared_ptr<style::GeoJSONTileProvider> data_;
    WeakHandleFactory<GeoJSONSourceTile> weakFactory_{this};
};

}  // namespace vdr
