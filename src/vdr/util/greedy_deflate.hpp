#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::util {

// Our own deflate encoder: repeats of four bytes and more found through one
// hash slot each, one dynamic Huffman block per 32768 codes (fixed codes for
// short blocks). Inputs of 16 KB and more that are hardly anything but
// literals are cut into independent segments, each ended by an empty stored
// block, which our inflate decodes side by side. Several times faster than
// zlib's level 1 at about its size; zlib's inflate reads what it writes.

// Inputs this long and longer are left to zlib: positions are kept in 32 bits.
inline constexpr std::size_t greedyDeflateLimit = std::size_t(1) << 31;

// A zlib stream of raw when it is shorter than limit bytes; nothing otherwise.
// Raw must be shorter than greedyDeflateLimit.
std::optional<std::string> greedyDeflate(std::string_view raw, std::size_t limit);

// The code lengths the encoder gives symbols of these counts (at most 286):
// none longer than maxBits (at most 15), 0 for a count of 0, and a complete
// code when two counts or more are not 0. Throws std::invalid_argument.
std::vector<std::uint8_t> deflateCodeLengths(const std::vector<std::uint32_t>& counts, int maxBits);

}  // namespace vdr::util
