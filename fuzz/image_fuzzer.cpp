// Raster tiles, sprite sheets and image sources from a server: our decoding
// must give Qt's own premultiplied pixels, or refuse what Qt refuses.
#include <vdr/util/image_decoding.hpp>

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<vdr::PremultipliedRgbaImage> ours;
    try {
        ours = vdr::decodeImage(bytes);
    } catch (const std::runtime_error&) {
    }
    // A PNG we refuse may be one whose chunk claims more than the data holds, which Qt
    // would allocate before refusing it too.
    if (!ours && bytes.starts_with("\x89PNG"))
        return 0;
    const QImage reference = QImage::fromData(QByteArray::fromRawData(bytes.data(), qsizetype(size)))
                                 .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (!ours) {
        if (!reference.isNull())
            std::abort();
        return 0;
    }
    if (reference.isNull() || ours->size.width != std::uint32_t(reference.width()) ||
        ours->size.height != std::uint32_t(reference.height()))
        std::abort();
    const std::size_t rowBytes = std::size_t(ours->size.width) * 4;
    for (int y = 0; y < reference.height(); ++y) {
        if (std::memcmp(ours->data.get() + rowBytes * std::size_t(y), reference.constScanLine(y), rowBytes) != 0)
            std::abort();
    }
    return 0;
}
