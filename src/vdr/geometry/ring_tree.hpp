#pragma once

#include <cmath>
#include <vector>

#include <vdr/geometry/correction_budget.hpp>
#include <vdr/geometry/ring_model.hpp>
#include <vdr/util/tile_geometry.hpp>

namespace vdr::geometry {

enum class PointLocation { Inside, Outside, OnBoundary };

// Tree placement; parent none means the store's top level.
void assignChild(RingStore& store, OutputRing* ring, OutputRing* parent);
void reassignChild(RingStore& store, OutputRing* ring, OutputRing* parent);
void adoptContainedChildren(RingStore& store, OutputRing* ring, OutputRing* listOwner,
                            const std::vector<OutputRing*>& excluded = {});
bool findParentInTree(RingStore& store, OutputRing* ring, OutputRing* candidate);

// Places every ring under the smallest ring of the other orientation that
// contains it; drops degenerate rings.
void rebuildRingTree(RingStore& store);

bool ringContainsRing(OutputRing* inner, OutputRing* outer);
PointLocation locatePoint(double px, double py, const RingVertex* start);
PointLocation locateIntegerPoint(WidePoint p, const RingVertex* start);
PointLocation locateByInteriorTriangle(const RingVertex* innerStart, const RingVertex* outerStart);

// The containment test behind ringContainsRing, with locate(point) placing a
// point of the inner ring against the outer ring's boundary.
// The tests of ringContainsRing that walk no vertex: both rings present,
// the outer box holding the inner one, the outer area not the smaller.
inline bool ringMayContainRing(OutputRing* inner, OutputRing* outer) {
    if (!inner->first || !outer->first) {
        return false;
    }
    const RingBox ib = inner->box();
    const RingBox ob = outer->box();
    if (!(ob.maxX >= ib.maxX && ob.maxY >= ib.maxY && ob.minX <= ib.minX && ob.minY <= ib.minY)) {
        return false;
    }
    return !(std::fabs(outer->area()) < std::fabs(inner->area()));
}

template <typename Locate>
bool ringContainsRingWith(OutputRing* inner, OutputRing* outer, Locate&& locate) {
    if (!ringMayContainRing(inner, outer)) {
        return false;
    }
    const RingVertex* start = inner->first->next;
    const RingVertex* v = start;
    do {
        const PointLocation loc = locate(v->point());
        if (loc != PointLocation::OnBoundary) {
            return loc == PointLocation::Inside;
        }
        v = v->next;
        chargeWork(1);
    } while (v != start);
    return locateByInteriorTriangle(inner->first->next, outer->first->next) == PointLocation::Inside;
}

std::vector<GeometryCollection> emitPolygons(RingStore& store);

}  // namespace vdr::geometry
