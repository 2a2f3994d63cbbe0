#pragma once

#include <vdr/geometry/tiler_tile.hpp>
#include <vdr/util/geo_json.hpp>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vdr {

// Every creator writes all fields; none has a default of its own.
struct GeoJSONTilerOptions {
    double tolerance;  // tile units
    std::uint16_t extent;
    std::uint16_t buffer;  // tile units
    bool lineMetrics;
    std::uint8_t maxZoom;
    std::uint8_t splitMaxZoom;
    std::uint32_t splitMaxPoints;
    bool generateIds;
};

std::uint64_t tilerTileKey(std::uint8_t z, std::uint32_t x, std::uint32_t y);

// The deepest zoom whose tile keys stay unique in 64 bits (2·z + 5 bits); a
// tiler's maxZoom is held to it.
inline constexpr std::uint8_t maxTilerZoom = 29;

// Shared by all tilers: no features, both counts 0.
const TilerResult& emptyTilerResult();

// Cuts GeoJSON features into tiles on demand. No lock: its owner calls it from
// one thread or one sequenced scheduler at a time.
class GeoJSONTiler {
public:
    // Takes the features over: they are released while the tiler builds its index.
    GeoJSONTiler(std::vector<GeoFeature> features, const GeoJSONTilerOptions& options);

    // The reference stays valid while the tiler lives. Throws std::runtime_error
    // for a zoom above maxZoom and for a tile without a cached ancestor.
    const TilerResult& getTile(std::uint8_t z, std::uint32_t x, std::uint32_t y);

    std::size_t tileCount() const { return tiles.size(); }
    // The index entry of a tile, for inspection; null when absent.
    const TilerTile* findTile(std::uint8_t z, std::uint32_t x, std::uint32_t y) const;

private:
    void splitTile(TilerFeatures&& features, std::uint8_t z, std::uint32_t x, std::uint32_t y, std::uint8_t cz,
                   std::uint32_t cx, std::uint32_t cy);
    std::optional<std::uint64_t> findCachedAncestor(std::uint8_t z, std::uint32_t x, std::uint32_t y) const;

    const GeoJSONTilerOptions options;
    // Node-based, so entries never move while the tiler lives.
    std::unordered_map<std::uint64_t, TilerTile> tiles;
};

}  // namespace vdr
