/*
 * Copies geometry, properties and id into a query result; the source names and feature state keep
 * their defaults here.
 */
#include <vdr/tile/queried_feature.hpp>

#include <vdr/util/tile_data.hpp>
#include <vdr/util/tile_geometry_util.hpp>

namespace vdr {

QueriedFeature convertTileFeature(const TileDataFeature& feature, const CanonicalTileID& tile) {
    QueriedFeature result;
    result.geometry = tileGeometryToGeo(feature, tile);
    result.properties = feature.getProperties();
    result.id = feature.getID();
    return result;
}

}  // namespace vdr
