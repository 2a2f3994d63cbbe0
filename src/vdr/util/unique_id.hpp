#pragma once

#include <cstdint>

namespace vdr::util {

// Process-wide ids for scheduler tags, backends and tiles. The first is 1; 0
// never names an owner, so it is free to mean "no tag".
std::uint64_t nextUniqueId();

}  // namespace vdr::util
