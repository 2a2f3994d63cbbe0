#pragma once

#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/util/geo_json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vdr {
class Scheduler;
struct CanonicalTileID;
}  // namespace vdr

namespace vdr::style {

struct GeoJSONSourceOptions;

// The data of a GeoJSON source: answers the features of a tile, and for
// clustered data questions about clusters. Shared and immutable after
// construction, except the tiler's cache of cut tiles, which only the
// source's sequenced scheduler touches.
class GeoJSONTileProvider {
public:
    using TileCallback = std::function<void(std::vector<TileGeoFeature>)>;

    // Tile geometry: 8192 units per 512-pixel tile edge, so pixel options count 16 units each.
    static constexpr std::uint16_t extent = 8192;
    // Cluster ids keep their origin zoom (max zoom + 1 at most) in 5 bits.
    static constexpr std::uint8_t maxClusterZoom = 30;

    virtual ~GeoJSONTileProvider() = default;

    // Clusters when the options ask for it and the data is a non-empty
    // feature collection; cuts tiles on the scheduler otherwise. Runs on the
    // calling thread. Non-point features of clustered data are skipped. The
    // data is taken over and released as the provider is built.
    static std::shared_ptr<GeoJSONTileProvider> create(GeoJSONValue geoJSON,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<const GeoJSONSourceOptions> options);

    // The callback runs on the calling thread's scheduler: later for cut
    // tiles, before returning for clusters.
    virtual void getTile(const CanonicalTileID& id, const TileCallback& callback) = 0;
    // Unknown or childless cluster ids throw std::runtime_error "No cluster with the specified id.".
    virtual std::vector<GeoFeature> getChildren(std::uint32_t clusterID) = 0;
    virtual std::vector<GeoFeature> getLeaves(std::uint32_t clusterID, std::uint32_t limit, std::uint32_t offset) = 0;
    virtual std::uint8_t getClusterExpansionZoom(std::uint32_t clusterID) = 0;
};

}  // namespace vdr::style
