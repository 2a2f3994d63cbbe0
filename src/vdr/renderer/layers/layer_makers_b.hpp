#pragma once

namespace vdr {

// Registers the render layers of the raster type with the style's layer registry; runs at start-up too.
void registerRasterLayerMakers();

}  // namespace vdr
