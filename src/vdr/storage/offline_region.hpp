#pragma once

#include <vdr/util/geo_json.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/variant.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vdr {

// A style, an area given as tile-pyramid bounds, a zoom range and a pixel ratio.
struct PyramidRegionDefinition {
    std::string styleURL;
    GeoBounds bounds{GeoPoint(), GeoPoint()};
    double minZoom = 0;
    double maxZoom = std::numeric_limits<double>::infinity();  // infinity: no upper limit
    float pixelRatio = 1;
    bool includeIdeographs = true;
};

// The same with any GeoJSON geometry as the area.
struct GeometryRegionDefinition {
    std::string styleURL;
    GeoGeometry geometry;
    double minZoom = 0;
    double maxZoom = std::numeric_limits<double>::infinity();
    float pixelRatio = 1;
    bool includeIdeographs = true;
};

using OfflineRegionDefinition = ostrel::util::variant<PyramidRegionDefinition, GeometryRegionDefinition>;

using OfflineRegionMetadata = std::vector<std::uint8_t>;

struct OfflineRegion {
    std::int64_t id = 0;
    OfflineRegionDefinition definition;
    OfflineRegionMetadata metadata;
};

enum class OfflineRegionDownloadState : std::uint8_t { Inactive = 0, Active = 1 };

struct OfflineRegionStatus {
    OfflineRegionDownloadState downloadState = OfflineRegionDownloadState::Inactive;
    std::uint64_t completedResourceCount = 0;
    std::uint64_t completedResourceSize = 0;
    std::uint64_t completedTileCount = 0;
    std::uint64_t requiredTileCount = 0;
    std::uint64_t completedTileSize = 0;
    std::uint64_t requiredResourceCount = 0;
    bool requiredResourceCountIsPrecise = false;

    bool complete() const { return completedResourceCount >= requiredResourceCount; }
};

// Compact JSON text of the definition; the values are not checked.
std::string encodeRegionDefinition(const OfflineRegionDefinition& definition);

// Throws std::runtime_error "Malformed offline region definition" for text of
// the wrong form and std::invalid_argument "Invalid offline region definition"
// for out-of-range values.
OfflineRegionDefinition decodeRegionDefinition(const std::string& text);

// Throws std::invalid_argument "Invalid offline region definition" unless the
// zooms and pixel ratio are in range.
void validateRegionDefinition(const OfflineRegionDefinition& definition);

}  // namespace vdr
