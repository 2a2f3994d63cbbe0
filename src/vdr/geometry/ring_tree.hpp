#pragma once

#include <vector>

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

std::vector<GeometryCollection> emitPolygons(RingStore& store);

}  // namespace vdr::geometry
