#pragma once

#include <vdr/geometry/static_kd_index.hpp>
#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/util/geo_json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vdr {

struct PointClustererOptions {
    std::uint8_t minZoom = 0;
    std::uint8_t maxZoom = 16;
    std::uint16_t radius = 40;  // extent units
    std::uint16_t extent = 512;
    std::uint32_t minPoints = 2;
    bool generateIds = false;
    // The initial cluster properties of an input point.
    std::function<PropertyMap(const PropertyMap&)> map;
    // Folds the second map into the first.
    std::function<void(PropertyMap&, const PropertyMap&)> reduce;
};

// One point or cluster of one zoom level.
struct ClusterPoint {
    double x = 0.0;
    double y = 0.0;
    std::uint32_t pointTotal = 1;
    std::uint32_t id = 0;  // input position, or cluster id
    std::uint32_t parentId = 0;
    bool visited = false;
    std::unique_ptr<PropertyMap> properties;
};

struct ClusterLevel {
    std::vector<ClusterPoint> points;
    StaticKDIndex index;
};

// Clusters of every zoom, computed once. Not thread-safe for construction;
// afterwards the queries only read and may be called from one thread at a time.
class PointClusterer {
public:
    // Every feature must be a point, else the variant access error "in get<T>()".
    PointClusterer(std::vector<GeoFeature> features, PointClustererOptions options);

    std::vector<TileGeoFeature> getTile(std::uint8_t z, std::uint32_t x, std::uint32_t y) const;
    // Unknown or childless cluster ids throw std::runtime_error "No cluster with the specified id.".
    std::vector<GeoFeature> getChildren(std::uint32_t clusterID) const;
    std::vector<GeoFeature> getLeaves(std::uint32_t clusterID, std::uint32_t limit = 10,
                                      std::uint32_t offset = 0) const;
    std::uint8_t getClusterExpansionZoom(std::uint32_t clusterID) const;

    PropertyMap clusterProperties(const ClusterPoint& cluster) const;
    GeoFeature clusterToFeature(const ClusterPoint& entry) const;

    const ClusterLevel* level(std::uint8_t z) const;

private:
    void clusterZoom(std::uint8_t z);
    std::vector<const ClusterPoint*> children(std::uint32_t clusterID) const;
    void appendLeaves(std::vector<GeoFeature>& out, std::uint32_t clusterID, std::uint32_t& limit,
                      std::uint32_t& skipped, std::uint32_t offset) const;

    std::vector<GeoFeature> features;
    PointClustererOptions options;
    std::unordered_map<std::uint8_t, ClusterLevel> levels;
};

// "point_count_abbreviated": 999, 1.0k ... 10.0k, then whole thousands, 12k.
std::string abbreviatePointCount(std::uint64_t count);

}  // namespace vdr
