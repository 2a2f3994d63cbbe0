/*
 * Builds the fill data of one tile and answers for it later. The constructor prepares one set of
 * paint binders per layer; each inserted feature then appends its geometry once and its paint
 * values once per layer, so the layers share the same vertices. Feature state changes go through
 * those binders, and queries read the properties kept from construction.
 */
#include <vdr/renderer/buckets/fill_bucket.hpp>

#include <vdr/renderer/buckets/bucket_binder_util.hpp>
#include <vdr/renderer/buckets/fill_geometry.hpp>
#include <vdr/renderer/buckets/queried_properties.hpp>
#include <vdr/style/layers/generated/fill_layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>

#include <cmath>

namespace vdr {

FillBucket::FillBucket(const LayerPropertiesByID& layers, float zoom) {
    for (const auto& [id, snapshot] : layers) {
        // The cast is unchecked, so a snapshot of another layer type would be read as the wrong
        // type.
        auto fill = std::static_pointer_cast<const style::FillLayerProperties>(snapshot);
        const auto& paint = fill->evaluated;
        FillBinders set;
        set.fillColor = makePaintValueBinder(paint.fillColor, Color{0, 0, 0, 1}, zoom);
        set.fillOpacity = makePaintValueBinder(paint.fillOpacity, 1.0f, zoom);
        set.fillOutlineColor = makePaintValueBinder(paint.fillOutlineColor, Color{0, 0, 0, 0}, zoom);
        set.fillPattern = makePatternBinder(paint.fillPattern, zoom);
        binders.emplace(id, std::move(set));
        properties.emplace(id, std::move(fill));
    }
}

FillBucket::~FillBucket() {
    vertices->release();
}

void FillBucket::insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                               const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                               std::size_t featureIndex, const CanonicalTileID& canonical) {
    // Geometry goes first: the vertex count passed to the binders below must already include this
    // feature's points.
    logPolygonsTooLong(generateFillGeometry(geometry, *vertices, *triangles, triangleSegments, *lines, lineSegments),
                       "fill");
    for (const auto& [id, set] : binders) {
        populateBinderSet(set, feature, vertices->elements(), featureIndex, patternPositions,
                          patternDependencyFor(patterns, id), canonical);
    }
}

void FillBucket::updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer,
                                     const std::string& layerID, const ImagePositions& patternPositions) {
    updateBucketFeatureStates(binders, uploaded, *vertices, layerID, states, layer, patternPositions);
}

void FillBucket::upload(gfx::UploadPass&) {
    // The pass goes unused; updateFeatureStates hands this flag on.
    uploaded = true;
}

bool FillBucket::hasGeometry() const {
    return !lineSegments.empty() || !triangleSegments.empty();
}

float FillBucket::queryRadius(const RenderLayerBase& layer) const {
    const auto* current = queriedProperties(layer, properties);
    if (!current) {
        return 0;
    }
    // A translated fill is drawn away from its geometry, so a query must reach as far as the
    // offset is long: a translate of 3, 4 gives 5.
    const auto& translate = current->evaluated.fillTranslate;
    return std::sqrt(translate[0] * translate[0] + translate[1] * translate[1]);
}

}  // namespace vdr
