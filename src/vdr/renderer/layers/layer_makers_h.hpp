#pragma once

namespace vdr {

// Registers the render layer of the fill-extrusion type with the style's layer registry (from
// registerRenderMakers); calling it again changes nothing.
void registerFillExtrusionLayerMakers();

}  // namespace vdr
