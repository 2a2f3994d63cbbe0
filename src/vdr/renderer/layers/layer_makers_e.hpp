#pragma once

namespace vdr {

// Registers the render layer of the line type with the style's layer registry (from registerRenderMakers); calling it
// again changes nothing.
void registerLineLayerMakers();

}  // namespace vdr
