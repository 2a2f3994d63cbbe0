#pragma once

#include <cstdint>
#include <string_view>

namespace vdr::util {

// 32-bit FNV-1a over the text's bytes: the hash of the constant name tables
// (expression operators and builtins, layer property keys).
constexpr std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = 0x811c9dc5u;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace vdr::util
