#include <vdr/util/image_decoding.hpp>

#include <QByteArrayView>
#include <QImage>

#include <cstring>
#include <stdexcept>

namespace vdr {

PremultipliedRgbaImage decodeImage(std::string_view bytes) {
    const QImage decoded = QImage::fromData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoded.isNull()) {
        throw std::runtime_error("Unsupported image type");
    }
    // Swapping red and blue first leaves each premultiplied ARGB pixel as R, G, B, A in memory.
    const QImage image = decoded.rgbSwapped().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    PremultipliedRgbaImage result(Size{std::uint32_t(image.width()), std::uint32_t(image.height())});
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(result.data.get() + rowBytes * y, image.constScanLine(y), rowBytes);
    }
    return result;
}

}  // namespace vdr
