// Our Adler-32 against zlib's over lengths around its vector steps and its
// reductions, on bytes that make the sums largest and on random ones.
#include <vdr/util/adler32.hpp>

#include "compression_samples.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

using namespace vdr;

TEST(Adler32, EqualsZlibs) {
    const std::size_t lengths[] = {0,    1,    15,   16,   17,   31,    32,    33,    63,     64,     100,
                                   5551, 5552, 5553, 5583, 5584, 11104, 11105, 65536, 100003, 1 << 20};
    struct Bytes {
        const char* name;
        std::string data;
    };
    const std::size_t longest = std::size_t(1) << 20;
    const Bytes sets[] = {
        {"all 0xff", std::string(longest, '\xff')},
        {"all zero", std::string(longest, '\0')},
        {"random", vdr::test::randomBytes(longest, 3)},
    };
    for (const auto& set : sets) {
        for (const std::size_t length : lengths) {
            // From the start, and continued from other sums, one with both halves at their largest.
            for (const std::uint32_t start : {1u, 0x1234abcdu, 65520u << 16 | 65520u}) {
                SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(length) + " bytes from " +
                             std::to_string(start));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(set.data.data()) + 1;
                const auto expected = static_cast<std::uint32_t>(adler32_z(start, bytes, length));
                EXPECT_EQ(util::adler32(start, bytes, length), expected);
            }
        }
    }
    // Continued piecewise as a stream is checked: the same as all at once.
    const std::string& data = sets[2].data;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::uint32_t sum = 1;
    std::size_t at = 0;
    for (const std::size_t piece : {7u, 5552u, 33u, 100000u, 1u, 16u})
        sum = util::adler32(sum, bytes + at, piece), at += piece;
    EXPECT_EQ(sum, static_cast<std::uint32_t>(adler32_z(1, bytes, at)));
}
