/*
 * Turns polygons into roofs and walls that share one vertex buffer, and keeps the paint binders of
 * each layer beside them. Each polygon is first measured against the 16-bit index limit, then
 * given a segment, then written ring by ring with wall vertices mixed in between roof vertices.
 * The roof triangles come last, because they need the index each ring point received. Once a
 * feature's polygons are written, every layer's binders are brought up to the new vertex count.
 */
#include <vdr/renderer/buckets/fill_extrusion_bucket.hpp>

#include <vdr/renderer/buckets/bucket_binder_util.hpp>
#include <vdr/renderer/buckets/ear_clip_triangulator.hpp>
#include <vdr/renderer/buckets/fill_geometry.hpp>
#include <vdr/renderer/buckets/queried_properties.hpp>
#include <vdr/style/layers/generated/fill_extrusion_layer_properties.hpp>
#include <vdr/style/render_layer_base.hpp>
#include <vdr/util/tile_geometry_util.hpp>

#include <cmath>

namespace vdr {

namespace {

// Edge distances are stored as int16, whose largest value is 32,767.
constexpr std::int32_t edgeDistanceLimit = 32768;

}  // namespace

FillExtrusionBucket::FillExtrusionBucket(const LayerPropertiesByID& layers, float zoom) {
    paintBinders.max_load_factor(1.0f);
    for (const auto& [id, snapshot] : layers) {
        auto extrusion = std::static_pointer_cast<const style::FillExtrusionLayerProperties>(snapshot);
        const auto& paint = extrusion->evaluated;
        FillExtrusionPaintBinders set;
        set.fillExtrusionBase = makePaintValueBinder(paint.fillExtrusionBase, 0.0f, zoom);
        set.fillExtrusionColor = makePaintValueBinder(paint.fillExtrusionColor, Color{0, 0, 0, 1}, zoom);
        set.fillExtrusionHeight = makePaintValueBinder(paint.fillExtrusionHeight, 0.0f, zoom);
        set.fillExtrusionPattern = makePatternBinder(paint.fillExtrusionPattern, zoom);
        paintBinders.emplace(id, std::move(set));
        properties.emplace(id, std::move(extrusion));
    }
}

FillExtrusionBucket::~FillExtrusionBucket() {
    sharedVertices->release();
}

void FillExtrusionBucket::insertFeature(const TileDataFeature& feature, const GeometryCollection& geometry,
                                        const ImagePositions& patternPositions, const PatternLayerMap& patterns,
                                        std::size_t featureIndex, const CanonicalTileID& canonical) {
    EarClipTriangulator triangulator;
    auto& vertices = *sharedVertices;
    // Polygons that 16-bit indices cannot address are left out whole.
    std::size_t tooLong = 0;
    forEachFillPolygon(geometry, [&](const GeometryCollection& polygon) {
        std::size_t n = 0;
        std::size_t rings = 0;
        for (const TilePointList& ring : polygon) {
            n += ring.size();
            rings += ring.empty() ? 0 : 1;
        }
        if (n > maxSegmentVertices) {
            ++tooLong;
            return;
        }
        // Returning before a segment is opened keeps hasGeometry from counting an empty polygon,
        // and the 5 * n - 4 below needs n to be at least 1.
        if (n == 0) {
            return;
        }
        // A roof vertex per point and four wall vertices per edge: past 65,535
        // they would wrap the 16-bit indices of even a fresh segment.
        if (n + 4 * (n - rings) > maxSegmentVertices) {
            ++tooLong;
            return;
        }
        // A single ring takes n + 4 * (n - 1) = 5 * n - 4 vertices. With holes this is an upper
        // bound, as each further ring has one wall less: eight points in two rings take 8 + 4 * 6
        // = 32 but ask for 36. A segment may thus close a little early, but it does not overflow.
        if (segments.empty() || segments.back().vertexLength + 5 * n - 4 > maxSegmentVertices) {
            DrawSegment segment;
            segment.vertexOffset = std::uint32_t(vertices.elements());
            segment.indexOffset = std::uint32_t(sharedTriangles->elements());
            segments.push_back(segment);
        }
        DrawSegment& segment = segments.back();
        auto i = std::uint16_t(segment.vertexLength);
        // Maps each point's position in the polygon to its index in the segment, since wall
        // vertices lie between the roof vertices: a first ring of three points in a fresh segment
        // gets 0, 1 and 6.
        std::vector<std::uint16_t> roof;
        roof.reserve(n);

        for (const TilePointList& ring : polygon) {
            std::int32_t ed = 0;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const TilePoint p = ring[k];
                vertices.emplaceBack(FillExtrusionVertex{p.x, p.y, 1, 0, 16384, std::int16_t(ed)});
                roof.push_back(i);
                ++i;
                // A wall joins a point to the one before it, so the first point has none. The side
                // that closes the ring gets a wall only where the ring repeats its first point at
                // the end.
                if (k == 0) {
                    continue;
                }
                const TilePoint q = ring[k - 1];
                const double dx = double(p.x) - q.x;
                const double dy = double(p.y) - q.y;
                const double length = std::sqrt(dx * dx + dy * dy);
                // The normal is the edge turned by a quarter and scaled to length 1. A repeated
                // point has length 0, where dividing would give NaN, so its normal stays zero.
                const double nx = length == 0 ? -dy : -dy / length;
                const double ny = length == 0 ? dx : dx / length;
                const auto dist = std::int32_t(length);
                // Restarts before either end is written, so both ends of a wall count from the
                // same start: at 32,000, an edge of 1,000 runs from 0 to 1,000 instead of passing
                // the limit.
                if (ed + dist >= edgeDistanceLimit) {
                    ed = 0;
                }
                // The low bit of nx tells top from base, so the normal takes the bits above it.
                // For the edge from 0, 0 to 3, 4, nx is -0.8, which floors to -6554 and gives
                // -13108 at the base and -13107 at the top.
                const auto wallNx = [&](int top) { return std::int16_t(std::floor(nx * 8192) * 2 + top); };
                const auto wallNy = std::int16_t(ny * 16384);
                vertices.emplaceBack(FillExtrusionVertex{p.x, p.y, wallNx(0), wallNy, 0, std::int16_t(ed)});
                vertices.emplaceBack(FillExtrusionVertex{p.x, p.y, wallNx(1), wallNy, 0, std::int16_t(ed)});
                ed += dist;
                vertices.emplaceBack(FillExtrusionVertex{q.x, q.y, wallNx(0), wallNy, 0, std::int16_t(ed)});
                vertices.emplaceBack(FillExtrusionVertex{q.x, q.y, wallNx(1), wallNy, 0, std::int16_t(ed)});
                // The four vertices are p at base and top, then q at base and top; the two
                // triangles share the diagonal from i + 1 to i + 2.
                sharedTriangles->appendTriangle(i, std::uint16_t(i + 2), std::uint16_t(i + 1));
                sharedTriangles->appendTriangle(std::uint16_t(i + 1), std::uint16_t(i + 2), std::uint16_t(i + 3));
                segment.vertexLength += 4;
                segment.indexLength += 6;
                i = std::uint16_t(i + 4);
            }
        }

        const std::vector<std::uint32_t> indices = triangulator.triangulate(polygon);
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            // Swapping the last two corners reverses the winding the triangulator gives.
            sharedTriangles->appendTriangle(roof[indices[t]], roof[indices[t + 2]], roof[indices[t + 1]]);
        }
        // Wall vertices were counted as they were written; adding the n roof vertices brings
        // vertexLength level with i, where the next polygon starts.
        segment.vertexLength += std::uint32_t(n);
        segment.indexLength += std::uint32_t(indices.size());
    });

    logPolygonsTooLong(tooLong, "fill-extrusion");

    for (const auto& [id, set] : paintBinders) {
        populateBinderSet(set, feature, vertices.elements(), featureIndex, patternPositions,
                          patternDependencyFor(patterns, id), canonical);
    }
}

void FillExtrusionBucket::updateFeatureStates(const FeatureStates& states, const TileDataLayer& layer,
                                              const std::string& layerID, const ImagePositions& patternPositions) {
    updateBucketFeatureStates(paintBinders, uploaded, *sharedVertices, layerID, states, layer, patternPositions);
}

void FillExtrusionBucket::upload(gfx::UploadPass&) {
    uploaded = true;
}

bool FillExtrusionBucket::hasGeometry() const {
    return !segments.empty();
}

float FillExtrusionBucket::queryRadius(const RenderLayerBase& layer) const {
    const auto* current = queriedProperties(layer, properties);
    if (!current) {
        return 0;
    }
    // Only the translate widens the query; the extrusion height plays no part.
    const auto& translate = current->evaluated.fillExtrusionTranslate;
    return std::sqrt(translate[0] * translate[0] + translate[1] * translate[1]);
}

}  // namespace vdr
