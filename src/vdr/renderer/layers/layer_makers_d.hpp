#pragma once

namespace vdr {

// Registers the render layers of the custom and custom-drawable types with the
// style's layer registry. Done once at load wherever its object is linked;
// calling it again changes nothing.
void registerLayerMakersD();

}  // namespace vdr
