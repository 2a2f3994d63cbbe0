/*
 * Turns the points of tile features into small quads for circle layers, and tells queries how far
 * a drawn circle can reach from its point. The constructor makes one set of paint binders per
 * layer. Adding a feature then appends four vertices and two triangles per kept point to the
 * shared vectors and brings the binders up to the same vertex count. The layers share the quads,
 * while paint values are kept by layer id. A feature-state change rewrites one layer's values and
 * clears the uploaded flag that upload sets.
 */
#include <vdr/renderer/buckets/circle_bucket.hpp>

#include <vdr/renderer/buckets/bucket_binder_util.hpp>
#include <vdr/renderer/buckets/queried_properties.hpp>
#include <vdr/style/layers/generated/circle_layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>

#include <cmath>

namespace vdr {

namespace {

constexpr Color opaqueBlack{0, 0, 0, 1};

// Doubling a coordinate outside this range would wrap 16 bits and move the
// circle across the tile, so such points are never drawn.
bool doublingFits(std::int16_t v) {
    // The upper bound leaves room for the corner bit added later: 16383 * 2 + 1 is 32767, the
    // largest 16-bit value, and -16384 * 2 is -32768, the smallest.
    return v >= -16384 && v <= 16383;
}

}  // namespace

CircleBucket::CircleBucket(const LayerPropertiesByID& layers, MapMode mode_, float zoom) : mode(mode_) {
    for (const auto& [id, snapshot] : layers) {
        // The cast is unchecked, so a snapshot of another layer type would be read as the wrong
        // class.
        auto circle = std::static_pointer_cast<const style::CircleLayerProperties>(snapshot);
        const auto& paint = circle->evaluated;
        CirclePaintBinders set;
        set.circleBlur = makePaintValueBinder(paint.circleBlur, 0.0f, zoom);
        set.circleColor = makePaintValueBinder(paint.circleColor, opaqueBlack, zoom);
        set.circleOpacity = makePaintValueBinder(paint.circleOpacity, 1.0f, zoom);
        set.circleRadius = makePaintValueBinder(paint.circleRadius, 5.0f, zoom);
        set.circleStrokeColor = makePaintValueBinder(paint.circleStrokeColor, opaqueBlack, zoom);
        set.circleStrokeOpacity = makePaintValueBinder(paint.circleStrokeOpacity, 1.0f, zoom);
        set.circleStrokeWidth = makePaintValueBinder(paint.circleStrokeWidth, 0.0f, zoom);
        paintBinders.emplace(id, std::move(set));
        properties.emplace(id, std::move(circle));
    }
}

CircleBucket::~CircleBucket() {
    sharedVertices->release();
}

void CircleBucket::addFeaturePoints(const TileDataFeature& feature, const GeometryCollection& geometry,
                                    std::size_t featureIndex, float sortKey, const CanonicalTileID& canonical) {
    for (const TilePointList& points : geometry) {
        for (const TilePoint& p : points) {
            if (!doublingFits(p.x) || !doublingFits(p.y)) {
                continue;
            }
            // A point in the buffer belongs to a neighbour, which draws it whenever the neighbour is shown too;
            // only a single-tile render lacks the neighbour. Drawn twice, translucent circles would blend twice.
            if (mode != MapMode::Tile && (p.x < 0 || p.x >= tileExtent || p.y < 0 || p.y >= tileExtent)) {
                // The upper bound is exclusive: a point at exactly tileExtent is coordinate 0 of
                // the next tile and is left to it.
                continue;
            }
            // Four more vertices must fit. Lengths are multiples of 4, so the last quad starts at
            // 65528 and fills the segment to 65532; one more would need 65536, over the limit.
            if (segments.empty() || segments.back().vertexLength >= maxSegmentVertices - 3) {
                DrawSegment segment;
                segment.vertexOffset = std::uint32_t(sharedVertices->elements());
                segment.indexOffset = std::uint32_t(sharedTriangles->elements());
                segment.sortKey = sortKey;
                segments.push_back(segment);
            }
            DrawSegment& segment = segments.back();
            // Each coordinate is doubled and its low bit names the quad's corner: point (10, 20)
            // becomes (20, 40), (21, 40), (21, 41) and (20, 41).
            const auto x = std::int16_t(p.x * 2);
            const auto y = std::int16_t(p.y * 2);
            sharedVertices->emplaceBack(gfx::Vertex2S{x, y});
            sharedVertices->emplaceBack(gfx::Vertex2S{std::int16_t(x + 1), y});
            sharedVertices->emplaceBack(gfx::Vertex2S{std::int16_t(x + 1), std::int16_t(y + 1)});
            sharedVertices->emplaceBack(gfx::Vertex2S{x, std::int16_t(y + 1)});
            const auto i = std::uint16_t(segment.vertexLength);
            sharedTriangles->appendTriangle(i, std::uint16_t(i + 1), std::uint16_t(i + 2));
            sharedTriangles->appendTriangle(i, std::uint16_t(i + 3), std::uint16_t(i + 2));
            segment.vertexLength += 4;
            segment.indexLength += 6;
        }
    }
    // Runs even when no point was kept; the binders are filled by vertex count, so they stay in
    // step with the shared vertices.
    for (const auto& [id, set] : paintBinders) {
        populateBinderSet(set, feature, sharedVertices->elements(), featureIndex, {}, std::nullopt, canonical);
    }
}

void CircleBucket::updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer,
                                       const std::string& layerID, const ImagePositions& patternPositions) {
    updateBucketFeatureStates(paintBinders, uploaded, *sharedVertices, layerID, states, layer, patternPositions);
}

void CircleBucket::upload(gfx::UploadPass&) {
    uploaded = true;
}

bool CircleBucket::hasGeometry() const {
    return !segments.empty();
}

float CircleBucket::queryRadius(const RenderLayerBase& layer) const {
    const auto* current = queriedProperties(layer, properties);
    if (!current) {
        return 0;
    }
    const auto& paint = current->evaluated;
    auto binders = paintBinders.find(layer.baseImpl->id);
    const bool hasBinders = binders != paintBinders.end();
    // The fallbacks 5 and 0 repeat the defaults given to the binders in the constructor and must
    // change together with them.
    const float radius = largestValue(hasBinders ? binders->second.circleRadius.get() : nullptr, paint.circleRadius, 5);
    const float stroke =
        largestValue(hasBinders ? binders->second.circleStrokeWidth.get() : nullptr, paint.circleStrokeWidth, 0);
    const auto& translate = paint.circleTranslate;
    // The three lengths add up to the farthest reach: radius 5, stroke 2 and translate (3, 4) give
    // 5 + 2 + 5 = 12.
    return radius + stroke + std::sqrt(translate[0] * translate[0] + translate[1] * translate[1]);
}

}  // namespace vdr
