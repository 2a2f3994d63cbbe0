/*
 * Cuts one shape annotation into map tiles. The first tile request builds a tiler from the
 * geometry and keeps it, so later requests only fetch their tile from it. What the tile holds is
 * then typed, converted and written to a layer named after the annotation. The tiler is created
 * without a lock, so the caller must not let requests for one annotation overlap.
 */
#include <vdr/map/shape_annotation_impl.hpp>

#include <vdr/geometry/geojson_tiler.hpp>
#include <vdr/geometry/polygon_correction.hpp>
#include <vdr/map/annotation_store.hpp>
#include <vdr/map/annotation_tile_data.hpp>

#include <stdexcept>
#include <unordered_map>

namespace vdr {

namespace {

GeoGeometry toGeoGeometry(const ShapeAnnotationGeometry& geometry) {
    return std::visit([](const auto& shape) { return GeoGeometry(shape); }, geometry);
}

// Single and multi forms share a type. Exact overloads win over the generic one, which catches the
// remaining alternatives as Unknown.
FeatureGeometryType featureType(const TileGeoGeometry& geometry) {
    return geometry.match([](const Point<std::int16_t>&) { return FeatureGeometryType::Point; },
                          [](const MultiPoint<std::int16_t>&) { return FeatureGeometryType::Point; },
                          [](const LineString<std::int16_t>&) { return FeatureGeometryType::LineString; },
                          [](const MultiLineString<std::int16_t>&) { return FeatureGeometryType::LineString; },
                          [](const Polygon<std::int16_t>&) { return FeatureGeometryType::Polygon; },
                          [](const MultiPolygon<std::int16_t>&) { return FeatureGeometryType::Polygon; },
                          [](const auto&) { return FeatureGeometryType::Unknown; });
}

}  // namespace

// The id makes the layer name unique: annotation 7 gets the shared prefix followed by "7".
ShapeAnnotationImpl::ShapeAnnotationImpl(AnnotationID id_)
    : id(id_), layerID(AnnotationStore::ShapeLayerID + std::to_string(id_)) {}

// Defined here, where GeoJSONTiler is complete and can be deleted.
ShapeAnnotationImpl::~ShapeAnnotationImpl() = default;

void ShapeAnnotationImpl::updateTileData(const CanonicalTileID& tileID, AnnotationTileData& data) {
    // The geometry is read only once, so a change to it after the first tile would not show.
    if (!tiler) {
        GeoFeature feature;
        feature.geometry = toGeoGeometry(geometry());
        const GeoJSONTilerOptions options{.tolerance = 4.0,
                                          .extent = 8192,
                                          .buffer = 255,
                                          .lineMetrics = false,
                                          .maxZoom = 16,
                                          .splitMaxZoom = 5,
                                          .splitMaxPoints = 100000,
                                          .generateIds = false};
        tiler = std::make_unique<GeoJSONTiler>(std::vector<GeoFeature>{std::move(feature)}, options);
    }

    const TilerResult* tile = nullptr;
    try {
        tile = &tiler->getTile(tileID.z, tileID.x, tileID.y);
    } catch (const std::runtime_error&) {
        // A shape without points leaves the tiler without a root tile: nothing to draw anywhere.
        return;
    }
    // Leaving before addLayer keeps tiles that the shape misses free of an empty layer for it.
    if (tile->features.empty())
        return;

    static const std::unordered_map<std::string, std::string> properties{{"", ""}};
    auto layer = data.addLayer(layerID);
    for (const TileGeoFeature& feature : tile->features) {
        const FeatureGeometryType type = featureType(feature.geometry);
        GeometryCollection geometry;
        // An Unknown feature is still added, with an empty geometry.
        if (type != FeatureGeometryType::Unknown)
            geometry = toGeometryCollection(feature.geometry);
        if (type == FeatureGeometryType::Polygon)
            geometry = correctFeaturePolygons(geometry);
        // Pieces in different tiles carry the same annotation id.
        layer->addFeature(id, type, std::move(geometry), properties);
    }
}

}  // namespace vdr
