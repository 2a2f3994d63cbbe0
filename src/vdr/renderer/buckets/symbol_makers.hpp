#pragma once

namespace vdr {

// Registers how symbol layers are laid out on tile workers and how their layouts
// make buckets. Done once at load wherever the renderer's objects are linked;
// calling it again changes nothing.
void registerSymbolMakers();

}  // namespace vdr
