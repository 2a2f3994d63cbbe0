/*
 * Keeps a square elevation raster inside a one-pixel border and hands out its raw pixel words. The
 * constructor fills the border by repeating the tile's own edge, and backfillBorder later
 * overwrites parts of it with real neighbour pixels. Copies of an ElevationData share one image,
 * so a backfill shows in all of them.
 */
#include <vdr/tile/elevation_data.hpp>

#include <cstring>
#include <stdexcept>

namespace vdr {

// Terrarium example: r = 128 with g and b at 0 gives 128 * 256 - 32768 = 0. In the other encoding
// r = 1, g = 134, b = 160 gives 6553.6 + 3430.4 + 16 - 10000 = 0.
std::array<float, 4> unpackVector(RasterDEMEncoding encoding) {
    if (encoding == RasterDEMEncoding::Terrarium)
        return {256.0f, 1.0f, 1.0f / 256.0f, 32768.0f};
    return {6553.6f, 25.6f, 0.1f, 10000.0f};
}

namespace {

// Checked before the bordered copy is allocated: its size is the height squared,
// and a tall strip of a few hundred bytes of PNG would ask for gigabytes.
std::int32_t squareSide(const PremultipliedRgbaImage& source) {
    if (source.size.width != source.size.height)
        throw std::runtime_error("raster-dem tiles must be square.");
    return std::int32_t(source.size.height);
}

}  // namespace

ElevationData::ElevationData(const PremultipliedRgbaImage& source, RasterDEMEncoding encoding_)
    : side(squareSide(source)),
      rowPitch(side + 2),
      encoding(encoding_),
      image(std::make_shared<PremultipliedRgbaImage>(Size{std::uint32_t(rowPitch), std::uint32_t(rowPitch)})) {
    if (side == 0)
        return;
    std::uint32_t* out = words();
    const std::size_t rowBytes = std::size_t(side) * 4;
    for (std::int32_t y = 0; y < side; ++y) {
        std::memcpy(out + index(0, y), source.data.get() + std::size_t(y) * rowBytes, rowBytes);
        // Repeating the edge pixel makes the terrain look level across the border until a
        // neighbour is copied in.
        out[index(-1, y)] = out[index(0, y)];
        out[index(side, y)] = out[index(side - 1, y)];
    }
    // Corners come along with the whole rows.
    std::memcpy(out + index(-1, -1), out + index(-1, 0), std::size_t(rowPitch) * 4);
    std::memcpy(out + index(-1, side), out + index(-1, side - 1), std::size_t(rowPitch) * 4);
}

std::uint32_t ElevationData::get(std::int32_t x, std::int32_t y) const {
    if (x < -1 || y < -1 || x > side || y > side)
        throw std::out_of_range("elevation pixel outside the border");
    return words()[index(x, y)];
}

// Must not be called with dx and dy both 0, which would select the whole interior instead of a
// border strip.
void ElevationData::backfillBorder(const ElevationData& border, std::int8_t dx, std::int8_t dy) {
    if (border.side != side)
        throw std::invalid_argument("backfill needs a neighbour of the same size");
    // Gives the neighbour's range along one axis in this tile's coordinates, cut down to what
    // falls in the border. With side 256, -1 gives just -1, 0 gives 0 to 255 and +1 gives just
    // 256.
    auto span = [&](std::int8_t d, std::int32_t& min, std::int32_t& max) {
        min = d * side;
        max = d * side + side - 1;
        if (d == -1)
            min = max;  // only the neighbour's last column or row
        if (d == 1)
            max = min;  // only its first
    };
    std::int32_t xMin, xMax, yMin, yMax;
    span(dx, xMin, xMax);
    span(dy, yMin, yMax);
    std::uint32_t* out = words();
    const std::uint32_t* in = border.words();
    const std::size_t runBytes = std::size_t(xMax - xMin + 1) * 4;
    // Subtracting dx * side turns this tile's coordinates into the neighbour's: for dx = -1 and
    // side 256, x = -1 reads its column 255. A side neighbour fills a column, one above or below a
    // row, and a diagonal one a single pixel.
    for (std::int32_t y = yMin; y <= yMax; ++y)
        std::memcpy(out + index(xMin, y), in + border.index(xMin - dx * side, y - dy * side), runBytes);
}

}  // namespace vdr
