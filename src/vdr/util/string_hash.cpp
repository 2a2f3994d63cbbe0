/*
 * Hashes a byte string to 32 bits, four bytes at a time, then mixes in the leftover bytes and
 * scrambles the result.
 */
#include <vdr/util/string_hash.hpp>

namespace vdr::util {

std::uint32_t stringHash32(std::string_view bytes) {
    constexpr std::uint32_t m = 0x5bd1e995u;
    constexpr int r = 24;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t length = bytes.size();
    std::uint32_t h = static_cast<std::uint32_t>(length);
    while (length >= 4) {
        // Shifts build the word low byte first, so the hash is the same on any byte order and
        // needs no aligned data.
        std::uint32_t k = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16) |
                          (std::uint32_t(data[3]) << 24);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        length -= 4;
    }
    // One to three bytes remain; "abcde" leaves one, and "abcdefg" falls through all three cases.
    switch (length) {
        case 3:
            h ^= std::uint32_t(data[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= std::uint32_t(data[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= std::uint32_t(data[0]);
            h *= m;
            break;
        default:
            break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

}  // namespace vdr::util
