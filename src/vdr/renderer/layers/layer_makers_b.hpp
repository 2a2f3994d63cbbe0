#pragma once

namespace vdr {

// Registers the render layers of the raster type with the style's layer registry (from registerRenderMakers).
void registerRasterLayerMakers();

}  // namespace vdr
