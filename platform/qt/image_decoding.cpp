#include <vdr/util/image_decoding.hpp>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vdr {

namespace {

[[noreturn]] void unsupported() {
    throw std::runtime_error("Unsupported image type");
}

// Qt's own rounding, (c * a + (c * a >> 8) + 0x80) >> 8, so the bytes equal QImage's conversion.
// Every term fits 16 bits, which lets the loops below run on 16-bit vector lanes.
inline std::uint8_t premultiply(std::uint16_t c, std::uint16_t a) {
    const std::uint16_t t = std::uint16_t(c * a);
    return std::uint8_t(std::uint16_t(t + (t >> 8) + 0x80) >> 8);
}

// From Qt's 32-bit words (blue, green, red, alpha in memory on little-endian hosts) to
// premultiplied RGBA; `to` may be `from`.
void argbToPremultipliedRgba(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes; alpha is multiplied by 255, which the rounding keeps exact.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i alphaLane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const auto twoPixels = [&](__m128i x) {
        __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        alpha = _mm_or_si128(_mm_andnot_si128(alphaLane, alpha), opaque);
        __m128i t = _mm_mullo_epi16(x, alpha);
        t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
        // Red first.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + i * 4),
            _mm_packus_epi16(twoPixels(_mm_unpacklo_epi8(v, zero)), twoPixels(_mm_unpackhi_epi8(v, zero))));
    }
#endif
    for (; i < count; ++i) {
        const std::uint8_t* p = from + i * 4;
        const std::uint16_t b = p[0], g = p[1], r = p[2], a = p[3];
        std::uint8_t* q = to + i * 4;
        q[0] = premultiply(r, a);
        q[1] = premultiply(g, a);
        q[2] = premultiply(b, a);
        q[3] = std::uint8_t(a);
    }
}

// Opaque: only red and blue trade places, and alpha is set as Qt's conversion sets it.
void rgbToPremultipliedRgba(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, from + i * 4, 4);
        word = 0xff000000u | ((word & 0xffu) << 16) | (word & 0xff00u) | ((word >> 16) & 0xffu);
        std::memcpy(to + i * 4, &word, 4);
    }
}

// The layouts converted here in one pass; Qt converts the others.
bool convertedHere(QImage::Format format) {
    return std::endian::native == std::endian::little &&
           (format == QImage::Format_ARGB32 || format == QImage::Format_RGB32);
}

void convert(QImage::Format format, const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    if (format == QImage::Format_ARGB32) {
        argbToPremultipliedRgba(from, to, count);
    } else {
        rgbToPremultipliedRgba(from, to, count);
    }
}

// The layouts converted here are decoded straight into the result's own buffer and converted
// there: no second image, no copy. Otherwise the decoded image is left in `decoded`.
std::optional<PremultipliedRgbaImage> decodeInPlace(QImageReader& reader, QImage& decoded) {
    // The format only once the header has given a size: Qt's JPEG handler answers an
    // unreadable header with a format it never set.
    const QSize size = reader.size();
    const bool sized = size.width() > 0 && size.height() > 0;
    const QImage::Format format = sized ? reader.imageFormat() : QImage::Format_Invalid;
    const bool direct = sized && convertedHere(format);
    const std::size_t bytes = direct ? std::size_t(size.width()) * std::size_t(size.height()) * 4 : 0;
    // The reader would refuse this allocation; let it, rather than make it here on a header's word.
    const int limitMegabytes = QImageReader::allocationLimit();
    if (!direct || (limitMegabytes > 0 && bytes > (std::size_t(limitMegabytes) << 20))) {
        if (!reader.read(&decoded)) {
            decoded = QImage();
        }
        return std::nullopt;
    }

    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    // A reader fills a given image when its size and format match.
    QImage target(pixels.get(), size.width(), size.height(), size.width() * 4, format);
    if (!reader.read(&target)) {
        unsupported();
    }
    if (target.constBits() != pixels.get() || target.format() != format || target.size() != size) {
        // The reader made its own image (a transformation, another layout).
        decoded = std::move(target);
        return std::nullopt;
    }
    convert(format, pixels.get(), pixels.get(), bytes / 4);
    return PremultipliedRgbaImage(Size{std::uint32_t(size.width()), std::uint32_t(size.height())}, std::move(pixels));
}

// libpng allocates the length a chunk claims before reading it, so a few hundred bytes
// could claim gigabytes. A chunk longer than the data that is left is a cut file, which
// the decoder would refuse after that allocation; refuse it before.
bool pngChunkOverruns(std::string_view bytes) {
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.starts_with(signature))
        return false;
    std::size_t at = signature.size();
    while (bytes.size() - at >= 8) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // Length, type, data and CRC.
        if (length > bytes.size() - at - 8 || bytes.size() - at - 8 - length < 4)
            return true;
        if (bytes.substr(at + 4, 4) == "IEND")
            return false;
        at += std::size_t(length) + 12;
    }
    return false;
}

}  // namespace

PremultipliedRgbaImage decodeImage(std::string_view bytes) {
    if (pngChunkOverruns(bytes)) {
        unsupported();
    }
    // What QImage::fromData does, with the format guessed from the data.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);

    QImage image;
    if (auto decoded = decodeInPlace(reader, image)) {
        return std::move(*decoded);
    }
    if (image.isNull()) {
        unsupported();
    }
    if (!convertedHere(image.format())) {
        // A 32-bit layout converts in place.
        image = std::move(image).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    }
    const QImage::Format format = image.format();
    const std::size_t width = std::size_t(image.width());
    PremultipliedRgbaImage result(
        Size{std::uint32_t(width), std::uint32_t(image.height())},
        std::make_unique_for_overwrite<std::uint8_t[]>(width * std::size_t(image.height()) * 4));
    // Row by row, converting on the way where that is ours to do.
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = result.data.get() + width * 4 * std::size_t(y);
        if (format == QImage::Format_RGBA8888_Premultiplied) {
            std::memcpy(row, image.constScanLine(y), width * 4);
        } else {
            convert(format, image.constScanLine(y), row, width);
        }
    }
    return result;
}

}  // namespace vdr
