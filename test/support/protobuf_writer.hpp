#pragma once

#include <cstdint>
#include <string>

namespace vdr::test {

// Protocol-buffer pieces for messages written by hand in tests.
inline std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
    return out;
}

inline std::string varintField(std::uint32_t field, std::uint64_t value) {
    return varint(std::uint64_t(field) << 3) + varint(value);
}

// A length-delimited field: bytes, a text or an embedded message.
inline std::string bytesField(std::uint32_t field, const std::string& payload) {
    return varint((std::uint64_t(field) << 3) | 2) + varint(payload.size()) + payload;
}

inline std::uint32_t zigzag(std::int64_t value) {
    return std::uint32_t((std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63));
}

}  // namespace vdr::test
