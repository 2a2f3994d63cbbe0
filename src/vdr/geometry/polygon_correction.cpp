#include <vdr/geometry/polygon_correction.hpp>

#include <vdr/geometry/ring_edges.hpp>
#include <vdr/geometry/ring_model.hpp>
#include <vdr/geometry/ring_repair.hpp>
#include <vdr/geometry/ring_sweep.hpp>
#include <vdr/geometry/ring_tree.hpp>

namespace vdr {

GeometryCollection correctPolygons(const GeometryCollection& rings) {
    using namespace geometry;
    MinimaList minima;
    std::vector<WidePoint> points;
    for (const TilePointList& ring : rings) {
        points.clear();
        points.reserve(ring.size());
        for (const TilePoint& p : ring) {
            points.push_back({p.x, p.y});
        }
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
