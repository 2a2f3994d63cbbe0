#pragma once

#include <vdr/geometry/tiler_feature.hpp>
#include <vdr/util/shared_property_map.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <cstdint>
#include <vector>

namespace vdr {

// Geometry in signed 16-bit tile units, alternatives in the order of GeoGeometry.
using TileGeoGeometry = Geometry<std::int16_t>;

// A feature in tile coordinates. Its properties are immutable and shared with
// the tiler's other pieces of the feature, so it can leave the tiler and cross
// threads.
struct TileGeoFeature {
    TileGeoGeometry geometry;
    SharedPropertyMap properties;
    FeatureIdentifier id;
};

struct TilerResult {
    std::vector<TileGeoFeature> features;
    std::uint32_t pointCount = 0;         // of the features the tile was made from
    std::uint32_t writtenPointCount = 0;  // points written into features
};

class TilerTile {
public:
    // tolerance is in world units; 0 keeps every ranked point.
    TilerTile(const TilerFeatures& features, std::uint8_t z, std::uint32_t x, std::uint32_t y, std::uint16_t extent,
              double tolerance, bool lineMetrics);

    std::uint16_t extent;
    std::uint8_t z;
    std::uint32_t x;
    std::uint32_t y;
    double scale;
    double tolerance;
    double sqTolerance;
    bool lineMetrics;
    TilerFeatures sourceFeatures;  // kept for later splitting
    TilerBox bbox;
    TilerResult result;

private:
    void addFeature(const TilerGeometry& geometry, const std::shared_ptr<const PropertyMap>& properties,
                    const FeatureIdentifier& id);
    TilePoint transform(const TilerPoint& p);
    LineString<std::int16_t> transformLine(const TilerLineString& line);
    LinearRing<std::int16_t> transformRing(const TilerLinearRing& ring);
    Polygon<std::int16_t> transformPolygon(const TilerPolygon& polygon);
};

GeometryCollection toGeometryCollection(const TileGeoGeometry& geometry);

}  // namespace vdr
