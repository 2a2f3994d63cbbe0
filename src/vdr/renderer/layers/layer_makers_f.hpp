#pragma once

namespace vdr {

// Registers the render layer of the symbol type with the style's layer
// registry, beside the symbol layout registered with the buckets; calling it
// again changes nothing.
void registerLayerMakersF();

}  // namespace vdr
