#pragma once

#include <vdr/util/unordered_map.hpp>

#include <cstdint>

namespace vdr {

// The cross-tile ids a placement pass has met. An open-addressed set: a placement inserts an id for every label
// in view, and a node per id made each pass cost as many heap allocations as there are labels.
using CrossTileIDSet = unordered_set<std::uint32_t>;

}  // namespace vdr
