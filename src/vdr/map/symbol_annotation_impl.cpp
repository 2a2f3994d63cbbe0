/*
 * Places a point annotation in a tile: its coordinates go through Web Mercator to a world one unit
 * wide, then to the tile's own grid, and are stored with the icon name. Nothing in the object
 * changes.
 */
#include <vdr/map/symbol_annotation_impl.hpp>

#include <vdr/map/annotation_tile_data.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/tile_projection.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace vdr {

SymbolAnnotationImpl::SymbolAnnotationImpl(AnnotationID id_, SymbolAnnotation annotation_)
    : id(id_), annotation(std::move(annotation_)) {}

void SymbolAnnotationImpl::updateLayer(const CanonicalTileID& tileID, AnnotationTileLayer& layer) const {
    const std::unordered_map<std::string, std::string> properties{
        {"sprite", annotation.icon.empty() ? std::string("default_marker") : annotation.icon}};

    // The geometry holds longitude in x and latitude in y, while GeoPoint takes latitude first.
    const GeoPoint point(annotation.geometry.y, annotation.geometry.x);
    // Degrees to the 512-pixel world, then to the unit world.
    constexpr double degreesToPixels = 1.4222222222222223;
    // Together the factors make 1/360: longitude 90 gives 270/360 = 0.75, and the equator gives
    // 180/360 = 0.5.
    constexpr double pixelsToUnit = 0.001953125;
    // Towards the poles the logarithm below runs off to infinity.
    const double latitude = std::clamp(point.latitude(), -maxMercatorLatitude, maxMercatorLatitude);
    const double mercatorY =
        180.0 -
        (180.0 / std::numbers::pi) * std::log(std::tan(latitude * std::numbers::pi / 360.0 + std::numbers::pi / 4.0));
    const WorldPoint world{(point.longitude() + 180.0) * degreesToPixels * pixelsToUnit,
                           mercatorY * degreesToPixels * pixelsToUnit};

    const TilePoint tilePoint = projectToTilePoint(WorldTileID{0, tileID}, world);
    layer.addFeature(id, FeatureGeometryType::Point, GeometryCollection{{tilePoint}}, properties);
}

}  // namespace vdr
