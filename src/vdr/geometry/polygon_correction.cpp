#include <vdr/geometry/polygon_correction.hpp>

#include <cmath>
#include <cstring>

#include <vdr/geometry/ring_edges.hpp>
#include <vdr/geometry/ring_model.hpp>
#include <vdr/geometry/ring_repair.hpp>
#include <vdr/geometry/ring_sweep.hpp>
#include <vdr/geometry/ring_tree.hpp>

namespace vdr {

namespace geometry {

namespace {

constexpr std::uint64_t signBit = 0x8000000000000000ULL;

std::uint64_t orderedBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & signBit) ? ~bits + 1 : bits | signBit;
}

}  // namespace

bool nearlyEqual(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return false;
    }
    const std::uint64_t ua = orderedBits(a);
    const std::uint64_t ub = orderedBits(b);
    return (ua > ub ? ua - ub : ub - ua) <= 4;
}

std::int32_t roundNearest(double v) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(std::llround(v)));
}

std::int32_t roundHalfUp(double v) {
    const double f = std::floor(v);
    if (nearlyEqual(v, f + 0.5)) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(std::ceil(v)));
    }
    return roundNearest(v);
}

std::int32_t roundHalfDown(double v) {
    const double f = std::floor(v);
    if (nearlyEqual(v, f + 0.5)) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(f));
    }
    return roundNearest(v);
}

}  // namespace geometry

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
