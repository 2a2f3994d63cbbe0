#include <vdr/util/image_decoding.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdr;

namespace {
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/core/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::array<int, 4> pixelAt(const PremultipliedRgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.data.get() + (std::size_t(y) * image.size.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void expectNear(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance,
                const std::string& what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance)
            << what << " byte " << i << ": " << actual[i] << " vs " << expected[i];
    }
}

std::string unsupported(const std::string& bytes) {
    try {
        decodeImage(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "decoded";
}
}  // namespace

TEST(DecodeImage, OnePixelPngsArePremultipliedRgba) {
    const auto red = decodeImage(readFixture("red.png"));
    ASSERT_EQ(red.size, (Size{1, 1}));
    EXPECT_EQ(pixelAt(red, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));

    const auto halfWhite = decodeImage(readFixture("half_white.png"));
    ASSERT_EQ(halfWhite.size, (Size{1, 1}));
    expectNear(pixelAt(halfWhite, 0, 0), {128, 128, 128, 128}, 1, "half white");
}

TEST(DecodeImage, PngAndLosslessWebpGiveTheSameBytes) {
    const std::vector<std::array<int, 4>> expected = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {128, 64, 0, 128}};
    for (const char* name : {"quad.png", "quad.webp"}) {
        const auto image = decodeImage(readFixture(name));
        ASSERT_EQ(image.size, (Size{2, 2})) << name;
        for (std::uint32_t i = 0; i < 4; ++i) {
            expectNear(pixelAt(image, i % 2, i / 2), expected[i], 1, std::string(name) + " pixel " + std::to_string(i));
        }
    }
}

TEST(DecodeImage, JpegDecodesOpaque) {
    const auto image = decodeImage(readFixture("red.jpg"));
    ASSERT_EQ(image.size, (Size{8, 8}));
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            expectNear(pixelAt(image, x, y), {254, 0, 0, 255}, 2, "jpeg");
        }
    }
}

TEST(DecodeImage, UndecodableDataIsUnsupported) {
    EXPECT_EQ(unsupported(""), "Unsupported image type");
    EXPECT_EQ(unsupported("not an image at all"), "Unsupported image type");
    // A PNG signature with nothing behind it.
    EXPECT_EQ(unsupported(std::string("\x89PNG\r\n\x1a\n", 8)), "Unsupported image type");
    EXPECT_EQ(unsupported(readFixture("quad.png").substr(0, 40)), "Unsupported image type");
}
