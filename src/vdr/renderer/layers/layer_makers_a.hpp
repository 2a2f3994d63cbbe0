#pragma once

namespace vdr {

// Registers the render layers of the background, fill and circle types with the
// style's layer registry. Done once at load wherever its object is linked;
// calling it again changes nothing.
void registerLayerMakersA();

}  // namespace vdr
