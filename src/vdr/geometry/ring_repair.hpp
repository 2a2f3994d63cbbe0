#pragma once

#include <vdr/geometry/ring_model.hpp>

namespace vdr::geometry {

// Fixes orientation, collinear stretches, self-touching rings, the ring tree
// and chains of touching holes, without moving any vertex.
void repairRings(RingStore& store);

struct CollinearStretch {
    RingVertex* start1 = nullptr;
    RingVertex* end1 = nullptr;
    RingVertex* start2 = nullptr;
    RingVertex* end2 = nullptr;
};

CollinearStretch findCollinearStretch(RingVertex* a, RingVertex* b);
std::pair<RingVertex*, RingVertex*> cutCollinearStretch(const CollinearStretch& stretch);
OutputRing* splitAtRepeatedPoint(RingStore& store, RingVertex* u, RingVertex* w);
bool splitSelfTouchingRings(RingStore& store, bool placeNewRings);

}  // namespace vdr::geometry
