#pragma once

#include <cstdint>
#include <string_view>

namespace vdr::util {

// MurmurHash2 (multiplier 0x5bd1e995, shift 24) of the bytes, seeded with their count: the hash behind
// shader cache keys and variant names.
std::uint32_t stringHash32(std::string_view bytes);

}  // namespace vdr::util
