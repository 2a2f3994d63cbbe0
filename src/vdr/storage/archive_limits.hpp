#pragma once

#include <cstddef>

namespace vdr {

// The inflated size past which a tile from a local archive is refused: more
// than any real tile, and small enough that a tiny compressed blob cannot
// claim the memory of the process.
inline constexpr std::size_t maximumArchiveTileBytes = 64u << 20;

}  // namespace vdr
