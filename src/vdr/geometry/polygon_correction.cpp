/*
 * Turns the rings of one region into non-crossing polygons. Each ring is cleaned and cut into
 * chains that go into one shared list of minima, so crossings between different rings are seen by
 * the same sweep. The sweep fills a ring store, the repair works on that store, and the polygons
 * read from it are flattened into one collection.
 */
#include <vdr/geometry/polygon_correction.hpp>

#include <vdr/geometry/ring_edges.hpp>
#include <vdr/geometry/ring_model.hpp>
#include <vdr/geometry/ring_repair.hpp>
#include <vdr/geometry/ring_sweep.hpp>
#include <vdr/geometry/ring_tree.hpp>
#include <vdr/util/logging.hpp>

namespace vdr {

namespace geometry {

void throwCorrectionLimit() {
    throw PolygonCorrectionLimitError("Polygon correction exceeded its work limit");
}

}  // namespace geometry

GeometryCollection correctPolygons(const GeometryCollection& rings, std::uint64_t workLimit) {
    using namespace geometry;
    CorrectionBudget budget(workLimit);
    MinimaList minima;
    std::vector<WidePoint> points;
    for (const TilePointList& ring : rings) {
        points.clear();
        points.reserve(ring.size());
        for (const TilePoint& p : ring) {
            points.push_back({p.x, p.y});
        }
        // A degenerate ring yields no edges and is skipped without affecting the others.
        if (auto edges = buildRingEdges(points)) {
            splitIntoChains(std::move(*edges), minima);
        }
    }
    GeometryCollection result;
    if (minima.empty()) {
        return result;
    }
    RingStore store;
    collectSnapPoints(minima, store);
    sweepRings(minima, store);
    repairRings(store);
    for (GeometryCollection& polygon : emitPolygons(store)) {
        for (TilePointList& r : polygon) {
            result.push_back(std::move(r));
        }
    }
    return result;
}

}  // namespace vdr

namespace vdr {

GeometryCollection correctFeaturePolygons(const GeometryCollection& rings) {
    std::size_t vertices = 0;
    for (const TilePointList& ring : rings) {
        vertices += ring.size();
    }
    try {
        // With 1,000 vertices the limit is 12,000,000 + 256 * 1,000 = 12,256,000 steps.
        return correctPolygons(rings, polygonCorrectionWorkLimit + polygonCorrectionWorkPerVertex * vertices);
    } catch (const PolygonCorrectionLimitError& error) {
        // Other exceptions, such as those for inconsistent states, still reach the caller.
        Logger::record(
            LogSeverity::Warning, LogEvent::ParseTile,
            std::string("Dropped a polygon feature of ") + std::to_string(vertices) + " vertices: " + error.what());
        return {};
    }
}

}  // namespace vdr
