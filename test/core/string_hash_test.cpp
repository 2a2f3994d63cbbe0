#include <vdr/util/string_hash.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

// Expected values from a separate MurmurHash2 written in Python (seed 0, length-seeded state); they
// cover every tail length and a multi-block text.
TEST(StringHash, MatchesAnIndependentMurmurHash2) {
    struct Case {
        std::string_view text;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"", 0x0u},           {"a", 0x92685f5eu},    {"ab", 0x1aa14063u},
        {"abc", 0x13577c9bu}, {"abcd", 0x26873021u}, {"#define DEVICE_PIXEL_RATIO 1.0\n", 0xce59de6au},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vdr::util::stringHash32(c.text), c.hash) << c.text;
}

TEST(StringHash, ReadsBytesBeyondAnEmbeddedZero) {
    using namespace std::string_view_literals;
    EXPECT_NE(vdr::util::stringHash32("ab\0c"sv), vdr::util::stringHash32("ab\0d"sv));
}

}  // namespace
