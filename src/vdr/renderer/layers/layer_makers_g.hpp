#pragma once

namespace vdr {

// The heatmap render layer; its bucket maker is registered apart.
void registerLayerMakersG();

}  // namespace vdr
