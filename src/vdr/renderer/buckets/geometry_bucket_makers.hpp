#pragma once

namespace vdr {

// Registers the layouts of the circle, fill, fill-extrusion and line layer
// types with the process-wide layer registry. Done once at load wherever the
// renderer's objects are linked; calling it again changes nothing.
void registerGeometryBucketMakers();

}  // namespace vdr
