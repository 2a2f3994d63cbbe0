#include <vdr/renderer/dash_pattern_atlas.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace vdr;

namespace {

constexpr std::uint32_t butt = 0;
constexpr std::uint32_t roundCap = 1;

std::uint8_t pixel(const DashPatternEntry& entry, std::uint32_t x, std::uint32_t y) {
    const AlphaImage& image = *entry.getImage();
    return image.data.at(std::size_t(y) * image.width + x);
}

}  // namespace

TEST(DashPatternAtlas, ButtCapPatternHoldsDistancesToTheDashEnds) {
    DashPatternAtlas atlas;
    const DashPatternEntry& entry = atlas.getDashPattern({1, 1}, {1, 1}, butt);
    ASSERT_TRUE(entry.getImage());
    EXPECT_EQ(256u, entry.getImage()->width);
    EXPECT_EQ(1u, entry.getImage()->height);
    EXPECT_EQ((LinePatternPos{2, 1, 0.5f}), entry.from);
    EXPECT_EQ(entry.from, entry.to);
    EXPECT_EQ(128, pixel(entry, 0, 0));    // start of the dash
    EXPECT_EQ(192, pixel(entry, 64, 0));   // 64 pixels inside it
    EXPECT_EQ(128, pixel(entry, 128, 0));  // its end
    EXPECT_EQ(64, pixel(entry, 192, 0));   // inside the gap
    // Distance rises then falls across the dash, and stays below 128 in the gap.
    for (std::uint32_t x = 0; x < 256; ++x) {
        const int expected = x <= 128 ? 128 + int(std::min(x, 128 - x)) : 128 - int(std::min(x - 128, 256 - x));
        EXPECT_EQ(std::clamp(expected, 0, 255), pixel(entry, x, 0)) << x;
    }
}

TEST(DashPatternAtlas, RoundCapsUseFifteenRowsPerArray) {
    struct Case {
        std::vector<float> from, to;
        std::uint32_t height;
        LinePatternPos first, second;
    };
    const Case cases[] = {
        {{1, 1}, {1, 1}, 16, {2, 15.0f / 16, 7.5f / 16}, {2, 15.0f / 16, 7.5f / 16}},
        {{1, 1}, {2, 2}, 32, {2, 15.0f / 32, 7.5f / 32}, {4, 15.0f / 32, 22.5f / 32}},
    };
    for (const Case& c : cases) {
        DashPatternAtlas atlas;
        const DashPatternEntry& entry = atlas.getDashPattern(c.from, c.to, roundCap);
        EXPECT_EQ(c.height, entry.getImage()->height);
        EXPECT_EQ(c.first, entry.from);
        EXPECT_EQ(c.second, entry.to);
    }
    DashPatternAtlas atlas;
    const DashPatternEntry& entry = atlas.getDashPattern({1, 1}, {1, 1}, roundCap);
    // The centre row (r = 0) of a dash holds the distance to the cap centre;
    // the rows fade towards the edge across the line.
    const float half = 128 * 0.5f;
    const float atDashMiddle = std::sqrt(64.0f * 64.0f + half * half);
    EXPECT_EQ(std::uint8_t(std::clamp(atDashMiddle + 128, 0.0f, 255.0f)), pixel(entry, 64, 7));
    const float gapMiddleEdge = half - std::sqrt(64.0f * 64.0f + (half + 1) * (half + 1));
    EXPECT_EQ(std::uint8_t(std::clamp(gapMiddleEdge + 128, 0.0f, 255.0f)), pixel(entry, 192, 0));
    // Row 15 of a 16-row texture is left empty.
    for (std::uint32_t x = 0; x < 256; ++x)
        EXPECT_EQ(0, pixel(entry, x, 15));
}

TEST(DashPatternAtlas, OneElementLogsAndDrawsNothing) {
    test::LogCapture log;
    DashPatternAtlas atlas;
    const DashPatternEntry& entry = atlas.getDashPattern({2}, {2}, butt);
    EXPECT_EQ(LinePatternPos{}, entry.from);
    EXPECT_TRUE(log.waitFor("line dasharray requires at least two elements", "WARNING"));
    for (const std::uint8_t byte : entry.getImage()->data)
        EXPECT_EQ(0, byte);
}

TEST(DashPatternAtlas, OddLengthArrayStartsBeforeZero) {
    DashPatternAtlas atlas;
    const DashPatternEntry& entry = atlas.getDashPattern({1, 2, 3}, {1, 2, 3}, butt);
    const float stretch = 256.0f / 6;
    EXPECT_EQ(6.0f, entry.from.width);
    // Pixel 0 lies inside the dash that began at -3 stretch (it ends at 1 stretch).
    EXPECT_EQ(std::uint8_t(std::min(0.0f + 3 * stretch, stretch - 0.0f) + 128), pixel(entry, 0, 0));
    // Inside the gap [1, 3] stretch.
    EXPECT_EQ(std::uint8_t(128 - std::min(85 - stretch, 3 * stretch - 85)), pixel(entry, 85, 0));
}

TEST(DashPatternAtlas, ZeroLengthDashesMergeAwayForButtCaps) {
    DashPatternAtlas atlas;
    // [0, 1, 1, 0]: the zero dash and zero gap vanish, leaving gap then dash.
    const DashPatternEntry& entry = atlas.getDashPattern({0, 1, 1, 0}, {0, 1, 1, 0}, butt);
    EXPECT_EQ(64, pixel(entry, 64, 0));
    EXPECT_EQ(192, pixel(entry, 192, 0));
}

TEST(DashPatternAtlas, SameRequestSharesOneEntry) {
    DashPatternAtlas atlas;
    DashPatternEntry& a = atlas.getDashPattern({1, 2}, {3, 4}, butt);
    DashPatternEntry& b = atlas.getDashPattern({1, 2}, {3, 4}, butt);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(1u, atlas.pendingCount());
    DashPatternEntry& other = atlas.getDashPattern({1, 2}, {3, 4}, roundCap);
    EXPECT_NE(&a, &other);
    EXPECT_EQ(2u, atlas.pendingCount());
    // Signed zeros share a key.
    EXPECT_EQ(DashPatternAtlas::patternKey({0.0f, 1}, {1, 1}, 0), DashPatternAtlas::patternKey({-0.0f, 1}, {1, 1}, 0));
    EXPECT_NE(DashPatternAtlas::patternKey({1, 2}, {1, 2}, 0), DashPatternAtlas::patternKey({2, 1}, {1, 2}, 0));
}

TEST(DashPatternAtlas, KeyFollowsTheCombineFold) {
    // Written out for [1, 1], [1, 1], cap 0: seed starts at 0xFFFFFFFF.
    auto combine = [](std::uint32_t seed, std::uint32_t v) {
        return seed ^ (v + 0x9E3779B9u + (seed << 6) + (seed >> 2));
    };
    const std::uint32_t one = 0x3F800000u;
    const std::uint32_t h = combine(combine(0xFFFFFFFFu, one), one);
    EXPECT_EQ(combine(combine(0, h), h), DashPatternAtlas::patternKey({1, 1}, {1, 1}, 0));
}
