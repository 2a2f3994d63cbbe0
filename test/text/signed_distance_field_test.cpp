/*
 * Pins the bytes that makeSignedDistanceField writes for small 8-bit masks, using hand-worked
 * values and a brute-force reference. A pixel at signed distance d from the shape, negative
 * inside, becomes round(255 - 255 × (d / radius + cutoff)), clamped to 0..255, so larger bytes lie
 * further inside. Two helpers build and read row-major images; bruteForceField turns a binary mask
 * into the expected field, which the last test compares with the real one on generated masks.
 */
#include <vdr/text/signed_distance_field.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace vdr;

namespace {

AlphaImage image(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0) {
    AlphaImage result;
    result.width = width;
    result.height = height;
    // Widening to size_t before the multiplication keeps width * height from wrapping at 32 bits
    // where size_t is wider.
    result.data.assign(std::size_t(width) * height, fill);
    return result;
}

std::uint8_t at(const AlphaImage& img, std::uint32_t x, std::uint32_t y) {
    return img.data[y * img.width + x];
}

// The exact Euclidean distance from each pixel to the nearest pixel of the
// other kind, by brute force, turned into bytes as the glyph shaders read them.
AlphaImage bruteForceField(const AlphaImage& mask, double radius, double cutoff) {
    AlphaImage out = image(mask.width, mask.height);
    for (std::uint32_t y = 0; y < mask.height; ++y) {
        for (std::uint32_t x = 0; x < mask.width; ++x) {
            // A value other than 255 counts as outside, so this reference suits masks of 0 and
            // 255, not partial coverage.
            const bool inside = at(mask, x, y) == 255;
            double nearest = std::numeric_limits<double>::infinity();
            for (std::uint32_t v = 0; v < mask.height; ++v) {
                for (std::uint32_t u = 0; u < mask.width; ++u) {
                    if ((at(mask, u, v) == 255) != inside) {
                        const double dx = double(u) - x, dy = double(v) - y;
                        nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
                    }
                }
            }
            // With no pixel of the other kind the distance stands for 1e10 pixels.
            if (std::isinf(nearest))
                nearest = 1e10;
            const double dist = inside ? -nearest : nearest;
            const double value = std::round(255.0 - 255.0 * (dist / radius + cutoff));
            // Clamping has to come before the cast, because converting an out-of-range double to
            // uint8_t is undefined.
            out.data[y * mask.width + x] = std::uint8_t(std::clamp(value, 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace

TEST(SignedDistanceField, EmptyAndUniformImages) {
    const AlphaImage empty = makeSignedDistanceField(AlphaImage{}, 8, 0.25);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 0u);
    EXPECT_TRUE(empty.data.empty());

    const AlphaImage allOn = makeSignedDistanceField(image(7, 5, 255), 8, 0.25);
    // With no edge in the image the distance is so large that the result clamps: to 255 inside, to
    // 0 outside.
    EXPECT_EQ(allOn.data, std::vector<std::uint8_t>(35, 255));
    const AlphaImage allOff = makeSignedDistanceField(image(7, 5, 0), 8, 0.25);
    EXPECT_EQ(allOff.data, std::vector<std::uint8_t>(35, 0));
}

TEST(SignedDistanceField, SinglePixelInTheMiddle) {
    AlphaImage mask = image(5, 5);
    mask.data[2 * 5 + 2] = 255;
    const AlphaImage field = makeSignedDistanceField(mask, 8, 0.25);
    ASSERT_EQ(field.width, 5u);
    ASSERT_EQ(field.height, 5u);
    // clang-format off
    const std::vector<std::uint8_t> expected{
        101, 120, 128, 120, 101,
        120, 146, 159, 146, 120,
        128, 159, 223, 159, 128,
        120, 146, 159, 146, 120,
        101, 120, 128, 120, 101,
    };
    // clang-format on
    EXPECT_EQ(field.data, expected);
}

TEST(SignedDistanceField, HalfCoverageSitsOnTheEdge) {
    AlphaImage mask = image(3, 1);
    mask.data = {255, 128, 0};
    const AlphaImage field = makeSignedDistanceField(mask, 8, 0.25);
    // Distance 0 gives 255 - 255 × 1/4 = 191.25, stored as 191.
    EXPECT_EQ(field.data[1], 191);
    // A mask that is 128 everywhere: on the edge everywhere.
    const AlphaImage flat = makeSignedDistanceField(image(4, 4, 128), 8, 0.25);
    EXPECT_EQ(flat.data, std::vector<std::uint8_t>(16, 191));
}

TEST(SignedDistanceField, ClampsFarFromTheShape) {
    AlphaImage mask = image(30, 1);
    mask.data[0] = 255;
    const AlphaImage field = makeSignedDistanceField(mask, 8, 0.25);
    // At distance 20 the formula gives -446.25, which clamps to 0.
    EXPECT_EQ(field.data[20], 0);
    EXPECT_EQ(field.data[6], 0);   // 255 - 255 × (6/8 + 1/4) = 0
    EXPECT_EQ(field.data[5], 32);  // 255 - 255 × (5/8 + 1/4) = 31.875
}

TEST(SignedDistanceField, BinaryMasksMatchAnExactDistanceTransform) {
    struct Case {
        std::uint32_t width, height;
        std::uint32_t seed;
        double radius, cutoff;
    } cases[] = {
        {24, 32, 1, 8, 0.25}, {1, 40, 2, 8, 0.25},  {40, 1, 3, 8, 0.25},
        {17, 13, 4, 3, 0.5},  {32, 24, 5, 8, 0.25}, {9, 9, 6, 20, 0},
    };
    for (const auto& c : cases) {
        AlphaImage mask = image(c.width, c.height);
        // A blob (a disk and a bar) plus scattered pixels from a small generator.
        std::uint32_t state = c.seed * 2654435761u;
        // The state steps once per pixel in row order, so a seed fixes the whole mask. The test
        // (state >> 24) < 12 accepts 12 of 256 possible top bytes. In the 40 × 1 case height / 4
        // is 0, so the bar covers the whole row and the fields are compared without any outside
        // pixel.
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const double dx = x - c.width / 2.0, dy = y - c.height / 2.0;
                state = state * 1664525u + 1013904223u;
                const bool on =
                    dx * dx + dy * dy < (c.width * c.height) / 8.0 || y == c.height / 4 || (state >> 24) < 12;
                mask.data[y * c.width + x] = on ? 255 : 0;
            }
        }
        const AlphaImage field = makeSignedDistanceField(mask, c.radius, c.cutoff);
        const AlphaImage expected = bruteForceField(mask, c.radius, c.cutoff);
        EXPECT_EQ(field.data, expected.data) << c.width << "x" << c.height << " seed " << c.seed;
    }
}
