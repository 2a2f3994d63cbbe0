/*
 * Owns RGBA pixel buffers and copies or clears rectangles within them. Both rectangle operations
 * first accept empty rectangles, then check the images, then the bounds, and only then compute
 * byte offsets and touch memory. The offsets rely on rows being packed without gaps.
 */
#include <vdr/util/premultiplied_image.hpp>

#include <cstring>
#include <stdexcept>

namespace vdr {

namespace {

// Unsigned throughout; the size is tested first so the subtractions cannot wrap.
bool outside(const PremultipliedRgbaImage& image, Point<std::uint32_t> point, Size rectangle) {
    // A rectangle may touch the edge: in an image 10 wide, one 4 wide fits at x = 6 but not at x =
    // 7.
    return rectangle.width > image.size.width || rectangle.height > image.size.height ||
           point.x > image.size.width - rectangle.width || point.y > image.size.height - rectangle.height;
}

std::size_t offset(const PremultipliedRgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Widened before multiplying, so a large image does not overflow 32 bits.
    return (std::size_t(y) * image.size.width + x) * 4;
}

}  // namespace

// size is declared before data, so bytes() already sees the new size here. make_unique zeroes the
// buffer, which gives the transparent pixels.
PremultipliedRgbaImage::PremultipliedRgbaImage(Size size_)
    : size(size_), data(std::make_unique<std::uint8_t[]>(bytes())) {}

// The buffer's length is not checked; a null buffer leaves the image invalid.
PremultipliedRgbaImage::PremultipliedRgbaImage(Size size_, std::unique_ptr<std::uint8_t[]> data_)
    : size(size_), data(std::move(data_)) {}

// The buffer is not zeroed first because the memcpy fills all of it; pixels must hold at least
// bytes() bytes.
PremultipliedRgbaImage::PremultipliedRgbaImage(Size size_, const std::uint8_t* pixels)
    : size(size_), data(std::make_unique_for_overwrite<std::uint8_t[]>(bytes())) {
    std::memcpy(data.get(), pixels, bytes());
}

PremultipliedRgbaImage::PremultipliedRgbaImage(const PremultipliedRgbaImage& other) : size(other.size) {
    // Copying an image without data keeps its size and leaves data null.
    if (other.data) {
        data = std::make_unique_for_overwrite<std::uint8_t[]>(bytes());
        std::memcpy(data.get(), other.data.get(), bytes());
    }
}

PremultipliedRgbaImage& PremultipliedRgbaImage::operator=(const PremultipliedRgbaImage& other) {
    // The copy is complete before it is moved in, so a failed allocation leaves this image
    // unchanged.
    if (this != &other) {
        *this = PremultipliedRgbaImage(other);
    }
    return *this;
}

void PremultipliedRgbaImage::copy(const PremultipliedRgbaImage& source, PremultipliedRgbaImage& destination,
                                  Point<std::uint32_t> sourcePoint, Point<std::uint32_t> destinationPoint,
                                  Size rectangle) {
    // Tested before validity, so an empty rectangle is accepted even with an invalid image.
    if (rectangle.width == 0 || rectangle.height == 0) {
        return;
    }
    if (!source.valid()) {
        throw std::invalid_argument("invalid source for image copy");
    }
    if (!destination.valid()) {
        throw std::invalid_argument("invalid destination for image copy");
    }
    if (outside(source, sourcePoint, rectangle)) {
        throw std::out_of_range("out of range source coordinates for image copy");
    }
    if (outside(destination, destinationPoint, rectangle)) {
        throw std::out_of_range("out of range destination coordinates for image copy");
    }
    const std::size_t rowBytes = std::size_t(rectangle.width) * 4;
    const std::uint8_t* from = source.data.get();
    std::uint8_t* to = destination.data.get();
    // Whole rows of equally wide images lie back to back: one move, which also handles overlap.
    if (rectangle.width == source.size.width && rectangle.width == destination.size.width) {
        // The bounds checks have already forced both x coordinates to 0, since the rectangle is as
        // wide as the images.
        std::memmove(to + offset(destination, 0, destinationPoint.y), from + offset(source, 0, sourcePoint.y),
                     rowBytes * rectangle.height);
        return;
    }
    // Within one image, rows moving down must be copied bottom first.
    const bool backwards = from == to && destinationPoint.y > sourcePoint.y;
    for (std::uint32_t i = 0; i < rectangle.height; ++i) {
        // For three rows moving down the order is 2, 1, 0, so no source row is overwritten before
        // it is read. Overlap inside a row is left to memmove.
        const std::uint32_t r = backwards ? rectangle.height - 1 - i : i;
        std::memmove(to + offset(destination, destinationPoint.x, destinationPoint.y + r),
                     from + offset(source, sourcePoint.x, sourcePoint.y + r), rowBytes);
    }
}

void PremultipliedRgbaImage::clear(PremultipliedRgbaImage& destination, Point<std::uint32_t> point, Size rectangle) {
    if (rectangle.width == 0 || rectangle.height == 0) {
        return;
    }
    if (!destination.valid()) {
        throw std::invalid_argument("invalid destination for image clear");
    }
    if (outside(destination, point, rectangle)) {
        throw std::out_of_range("out of range destination coordinates for image clear");
    }
    const std::size_t rowBytes = std::size_t(rectangle.width) * 4;
    // Done row by row because pixels beside the rectangle must stay as they are.
    for (std::uint32_t r = 0; r < rectangle.height; ++r) {
        std::memset(destination.data.get() + offset(destination, point.x, point.y + r), 0, rowBytes);
    }
}

}  // namespace vdr
