// A raster-dem tile from a server, decoded into elevation data in both
// encodings, with its own border backfilled from itself on every side.
#include <vdr/tile/elevation_data.hpp>
#include <vdr/util/image_decoding.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vdr::PremultipliedRgbaImage image;
    try {
        image = vdr::decodeImage(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto encoding : {vdr::RasterDEMEncoding::Ostrel, vdr::RasterDEMEncoding::Terrarium}) {
        try {
            vdr::ElevationData dem(image, encoding);
            const vdr::ElevationData neighbour(image, encoding);
            for (std::int8_t dy = -1; dy <= 1; ++dy) {
                for (std::int8_t dx = -1; dx <= 1; ++dx) {
                    if (dx != 0 || dy != 0)
                        dem.backfillBorder(neighbour, dx, dy);
                }
            }
            (void)dem.get(-1, -1);
            (void)dem.get(dem.side, dem.side);
        } catch (const std::runtime_error&) {
        } catch (const std::out_of_range&) {
        }
    }
    return 0;
}
