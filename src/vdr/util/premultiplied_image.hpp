#pragma once

#include <vdr/util/geometry.hpp>
#include <vdr/util/size.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdr {

// An RGBA bitmap, 4 bytes a pixel, rows top to bottom without padding, colour
// channels premultiplied by alpha. Copies are deep.
class PremultipliedRgbaImage {
public:
    PremultipliedRgbaImage() = default;
    // Transparent black pixels.
    explicit PremultipliedRgbaImage(Size size);
    // Takes over width * height * 4 bytes.
    PremultipliedRgbaImage(Size size, std::unique_ptr<std::uint8_t[]> data);
    // Copies width * height * 4 bytes.
    PremultipliedRgbaImage(Size size, const std::uint8_t* pixels);

    PremultipliedRgbaImage(const PremultipliedRgbaImage& other);
    PremultipliedRgbaImage& operator=(const PremultipliedRgbaImage& other);
    PremultipliedRgbaImage(PremultipliedRgbaImage&&) noexcept = default;
    PremultipliedRgbaImage& operator=(PremultipliedRgbaImage&&) noexcept = default;

    bool valid() const { return size.width > 0 && size.height > 0 && data != nullptr; }
    std::size_t bytes() const { return std::size_t(size.width) * size.height * 4; }

    // Moves a rectangle row by row; rows may overlap, so copying within one image is safe.
    // Throws std::invalid_argument for an invalid image and std::out_of_range for a
    // rectangle outside either image, before touching any pixel.
    static void copy(const PremultipliedRgbaImage& source, PremultipliedRgbaImage& destination,
                     Point<std::uint32_t> sourcePoint, Point<std::uint32_t> destinationPoint, Size rectangle);
    // Sets a rectangle to transparent black, with the checks of copy.
    static void clear(PremultipliedRgbaImage& destination, Point<std::uint32_t> point, Size rectangle);

    Size size;
    std::unique_ptr<std::uint8_t[]> data;
};

}  // namespace vdr
