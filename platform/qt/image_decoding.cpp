#include <vdr/util/image_decoding.hpp>

#include <QByteArrayView>
#include <QImage>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace vdr {

PremultipliedRgbaImage decodeImage(std::string_view bytes) {
    QImage image = QImage::fromData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (image.isNull()) {
        throw std::runtime_error("Unsupported image type");
    }
    // The premultiplied RGBA byte order is ours; a 32-bit decode converts in place.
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
