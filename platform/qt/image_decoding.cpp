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

// In place, from Qt's 32-bit words (blue, green, red, alpha in memory on little-endian hosts).
void argbToPremultipliedRgba(std::uint8_t* pixels, std::size_t count) {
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
        auto* p = reinterpret_cast<__m128i*>(pixels + i * 4);
        const __m128i v = _mm_loadu_si128(p);
        _mm_storeu_si128(
            p, _mm_packus_epi16(twoPixels(_mm_unpacklo_epi8(v, zero)), twoPixels(_mm_unpackhi_epi8(v, zero))));
    }
#endif
    for (; i < count; ++i) {
        std::uint8_t* p = pixels + i * 4;
        const std::uint16_t b = p[0], g = p[1], r = p[2], a = p[3];
        p[0] = premultiply(r, a);
        p[1] = premultiply(g, a);
        p[2] = premultiply(b, a);
    }
}

// Opaque: only red and blue trade places, and alpha is set as Qt's conversion sets it.
void rgbToPremultipliedRgba(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, pixels + i * 4, 4);
        word = 0xff000000u | ((word & 0xffu) << 16) | (word & 0xff00u) | ((word >> 16) & 0xffu);
        std::memcpy(pixels + i * 4, &word, 4);
    }
}

// The common 32-bit formats are decoded straight into the result's own buffer and converted there
// in one pass: no second image, no copy. Anything else is left to the caller in `fallback`.
std::optional<PremultipliedRgbaImage> decodeInPlace(QImageReader& reader, QImage& fallback) {
    const QImage::Format format = reader.imageFormat();
    const QSize size = reader.size();
    const bool direct = std::endian::native == std::endian::little &&
                        (format == QImage::Format_ARGB32 || format == QImage::Format_RGB32) && size.width() > 0 &&
                        size.height() > 0;
    const std::size_t bytes = direct ? std::size_t(size.width()) * std::size_t(size.height()) * 4 : 0;
    // The reader would refuse this allocation; let it, rather than make it here on a header's word.
    const int limitMegabytes = QImageReader::allocationLimit();
    if (!direct || (limitMegabytes > 0 && bytes > (std::size_t(limitMegabytes) << 20))) {
        if (!reader.read(&fallback)) {
            fallback = QImage();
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
        // The reader made its own image (a transformation, another layout): convert that one.
        fallback = std::move(target);
        return std::nullopt;
    }
    const std::size_t count = bytes / 4;
    if (format == QImage::Format_ARGB32) {
        argbToPremultipliedRgba(pixels.get(), count);
    } else {
        rgbToPremultipliedRgba(pixels.get(), count);
    }
    return PremultipliedRgbaImage(Size{std::uint32_t(size.width()), std::uint32_t(size.height())}, std::move(pixels));
}

}  // namespace

PremultipliedRgbaImage decodeImage(std::string_view bytes) {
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
    // A 32-bit decode converts in place.
    image = std::move(image).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    PremultipliedRgbaImage result(
        Size{std::uint32_t(image.width()), std::uint32_t(image.height())},
        std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(image.width()) * std::size_t(image.height()) * 4));
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    if (std::size_t(image.bytesPerLine()) == rowBytes) {
        std::memcpy(result.data.get(), image.constBits(), rowBytes * std::size_t(image.height()));
    } else {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(result.data.get() + rowBytes * std::size_t(y), image.constScanLine(y), rowBytes);
    }
    return result;
}

}  // namespace vdr
