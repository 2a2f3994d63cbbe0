/*
 * Turns each point inside the tile into a small quad for the heatmap layers, all of which share
 * the same vertices. The constructor makes the radius and weight binders per layer, and each
 * inserted feature appends its quads before those binders are given the new vertex count.
 */
#include <vdr/renderer/buckets/heatmap_bucket.hpp>

#include <vdr/renderer/buckets/bucket_binder_util.hpp>
#include <vdr/style/layers/generated/heatmap_layer_properties.hpp>
#include <vdr/util/tile_geometry.hpp>

namespace vdr {

HeatmapBucket::HeatmapBucket(const BucketParameters& parameters,
                             const std::vector<std::shared_ptr<const LayerPropertySnapshot>>& layers)
    : mode(parameters.mode) {
    const auto zoom = float(parameters.tileID.overscaledZ);
    for (const auto& snapshot : layers) {
        const auto& heatmap = static_cast<const style::HeatmapLayerProperties&>(*snapshot);
        HeatmapBinders binders;
        binders.heatmapRadius = makePaintValueBinder(heatmap.evaluated.heatmapRadius, 30.0f, zoom);
        binders.heatmapWeight = makePaintValueBinder(heatmap.evaluated.heatmapWeight, 1.0f, zoom);
        paintPropertyBinders.emplace(snapshot->baseImpl->id, std::move(binders));
    }
}

HeatmapBucket::~HeatmapBucket() {
    sharedVertices->release();
}

void HeatmapBucket::insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                                  const ImagePositions&, const PatternLayerMap&, std::size_t featureIndex,
                                  const CanonicalTileID& canonical) {
    for (const TilePointList& points : geometry) {
        for (const TilePoint& p : points) {
            // The range is half open: 0 is kept and tileExtent is dropped, so a point on the edge
            // between two tiles counts for one side only. It also keeps the doubled coordinates
            // below 2 * tileExtent.
            if (p.x < 0 || p.x >= tileExtent || p.y < 0 || p.y >= tileExtent)
                continue;
            if (segments.empty() || segments.back().vertexLength + 4 > maxSegmentVertices) {
                DrawSegment segment;
                segment.vertexOffset = std::uint32_t(sharedVertices->elements());
                segment.indexOffset = std::uint32_t(sharedTriangles->elements());
                segments.push_back(segment);
            }
            DrawSegment& segment = segments.back();
            // Doubling frees the low bit of each coordinate to name the quad's corner. The point
            // 100, 50 becomes 200 100, 201 100, 201 101 and 200 101; halving and rounding down
            // gives the point back.
            const auto x = std::int16_t(p.x * 2);
            const auto y = std::int16_t(p.y * 2);
            sharedVertices->emplaceBack(gfx::Vertex2S{x, y});
            sharedVertices->emplaceBack(gfx::Vertex2S{std::int16_t(x + 1), y});
            sharedVertices->emplaceBack(gfx::Vertex2S{std::int16_t(x + 1), std::int16_t(y + 1)});
            sharedVertices->emplaceBack(gfx::Vertex2S{x, std::int16_t(y + 1)});
            const auto n = std::uint16_t(segment.vertexLength);
            sharedTriangles->appendTriangle(n, std::uint16_t(n + 1), std::uint16_t(n + 2));
            // Both triangles share the diagonal from n to n + 2 but wind in opposite directions.
            sharedTriangles->appendTriangle(n, std::uint16_t(n + 3), std::uint16_t(n + 2));
            segment.vertexLength += 4;
            segment.indexLength += 6;
        }
    }
    // Neither heatmap property is a pattern, so the binders get no image positions and no pattern
    // dependency.
    for (const auto& [id, binders] : paintPropertyBinders)
        populateBinderSet(binders, feature, sharedVertices->elements(), featureIndex, {}, std::nullopt, canonical);
}

void HeatmapBucket::upload(gfx::UploadPass&) {
    uploaded = true;
}

}  // namespace vdr
