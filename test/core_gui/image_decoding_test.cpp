#include <vdr/util/image_decoding.hpp>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <sys/resource.h>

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

// What Qt itself gives for the bytes, as premultiplied RGBA rows without padding.
std::vector<std::uint8_t> qtPremultiplied(const std::string& bytes, Size& size) {
    const QImage image = QImage::fromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())))
                             .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    size = Size{std::uint32_t(image.width()), std::uint32_t(image.height())};
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < image.height(); ++y) {
        pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + std::size_t(image.width()) * 4);
    }
    return pixels;
}

void expectSameAsQt(const std::string& bytes, const std::string& what) {
    Size expectedSize;
    const std::vector<std::uint8_t> expected = qtPremultiplied(bytes, expectedSize);
    ASSERT_FALSE(expected.empty()) << what;
    const PremultipliedRgbaImage image = decodeImage(bytes);
    ASSERT_EQ(image.size, expectedSize) << what;
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = expected.size(); i-- > 0;) {
        if (image.data[i] != expected[i]) {
            ++differing;
            first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << what << ": first at byte " << first << ", " << int(image.data[first]) << " vs "
                             << int(expected[first]);
}

std::string encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 100 makes WebP lossless; PNG keeps its default compression.
    EXPECT_TRUE(image.save(&buffer, format, std::string(format) == "PNG" ? -1 : 100));
    return bytes.toStdString();
}

std::string encodePng(const QImage& image) {
    return encode(image, "PNG");
}

// Every alpha beside every value of each colour channel; 259 wide, so a row is no whole number of
// four-pixel steps.
QImage everyAlpha() {
    QImage image(259, 12, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = (x * 7 + y * 61) % 256;
            line[x] = qRgba(v, 255 - v, (x + y * 29) % 256, (x + y * 23) % 256);
        }
    }
    return image;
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

TEST(DecodeImage, TranslucentFixtureMatchesQtsPremultiplication) {
    expectSameAsQt(readFixture("alpha_ramp.png"), "alpha_ramp.png");
    expectSameAsQt(readFixture("quad.png"), "quad.png");
    expectSameAsQt(readFixture("quad.webp"), "quad.webp");
    expectSameAsQt(readFixture("red.jpg"), "red.jpg");
}

// Each kind of PNG the reader hands out in its own layout: RGBA and RGB words, a palette with
// alpha, grey, 16 bits a channel; and WebP and JPEG, which reach the conversion other ways.
TEST(DecodeImage, EveryLayoutMatchesQtsPremultiplication) {
    const QImage source = everyAlpha();
    const struct {
        const char* name;
        QImage image;
    } cases[] = {
        {"rgba", source},
        {"rgb", source.convertToFormat(QImage::Format_RGB32)},
        {"palette", source.convertToFormat(QImage::Format_Indexed8)},
        {"grey", source.convertToFormat(QImage::Format_Grayscale8)},
        {"rgba64", source.convertToFormat(QImage::Format_RGBA64)},
        {"one pixel", source.copy(5, 3, 1, 1)},
        {"three pixels", source.copy(40, 0, 3, 1)},
    };
    for (const auto& c : cases) {
        expectSameAsQt(encodePng(c.image), c.name);
    }
    expectSameAsQt(encode(source, "WEBP"), "webp");
    expectSameAsQt(encode(source.convertToFormat(QImage::Format_RGB32), "WEBP"), "opaque webp");
    expectSameAsQt(encode(source, "JPEG"), "jpeg");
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
    // A whole header, but the pixel data cut short.
    const std::string png = encodePng(everyAlpha());
    EXPECT_EQ(unsupported(png.substr(0, png.size() / 2)), "Unsupported image type");
    // A JPEG frame whose first component the scan does not name: the header never reads, and Qt then
    // reports a format it never set (only a sanitizer sees that read).
    std::string jpeg = readFixture("red.jpg");
    const auto frame = jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    jpeg[frame + 10] = '\x03';
    EXPECT_EQ(unsupported(jpeg), "Unsupported image type");
}

TEST(DecodeImage, PngChunkLongerThanTheDataIsRefusedBeforeItsAllocation) {
    // The PNG decoder allocates what a chunk claims: a few hundred bytes once claimed 1.7 GB this way.
    const std::string png = encodePng(everyAlpha().copy(0, 0, 4, 4));
    const auto iend = png.rfind("IEND");
    ASSERT_NE(iend, std::string::npos);
    std::string claim = png.substr(0, iend - 4);
    for (int i = 0; i < 4; ++i)
        claim += char(((256u << 20) >> (24 - 8 * i)) & 0xffu);
    claim += std::string("tEXtComment\0abc", 15);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(unsupported(claim), "Unsupported image type");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";

    // Chunks that fit are the decoder's to read, text included.
    QImage texted = everyAlpha().copy(0, 0, 4, 4);
    texted.setText("Comment", "a chunk after the header");
    const std::string withText = encodePng(texted);
    ASSERT_NE(withText.find("tEXt"), std::string::npos);
    expectSameAsQt(withText, "PNG with text");
}

TEST(DecodeImage, HeaderBeyondTheAllocationLimitIsUnsupported) {
    // A valid header for 1000000 x 1000000 RGBA (4 TB) and no pixel data: refused like any image
    // beyond the reader's limit, without trying to allocate it.
    std::string png = encodePng(everyAlpha().copy(0, 0, 1, 1));
    const auto putBigEndian = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
    };
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    putBigEndian(16, 1000000);
    putBigEndian(20, 1000000);
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    putBigEndian(29, ~crc);
    EXPECT_EQ(unsupported(png.substr(0, 33)), "Unsupported image type");
    EXPECT_EQ(unsupported(png), "Unsupported image type");
}
