#pragma once

#include <vdr/geometry/ring_edges.hpp>
#include <vdr/geometry/ring_model.hpp>

namespace vdr::geometry {

// Every point where an output ring may get a vertex: input vertices, rounded
// crossings, and points where horizontal edges pass other edges.
void collectSnapPoints(MinimaList& minima, RingStore& store);

// Builds the output rings under the even-odd rule, bending every edge
// through the snap points it passes.
void sweepRings(MinimaList& minima, RingStore& store);

// Moves the children of ring to target and takes ring out of the tree.
void replaceRing(RingStore& store, OutputRing* target, OutputRing* ring);

// The lowest vertex of a loop, with ties at one position broken by the
// steeper neighbours.
RingVertex* bottomVertex(RingVertex* start);
bool firstIsBottom(const RingVertex* a, const RingVertex* b);

}  // namespace vdr::geometry
