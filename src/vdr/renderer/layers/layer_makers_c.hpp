#pragma once

namespace vdr {

// Registers the render layers of the hillshade, heatmap and location-indicator
// types with the style's layer registry; calling it again changes nothing.
void registerLayerMakersC();

}  // namespace vdr
