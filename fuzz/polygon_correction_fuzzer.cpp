// Rings of 16-bit points: every two bytes pairs make a point, a point of
// (-32768, -32768) starts the next ring. Only the documented errors may leave.
#include <vdr/geometry/polygon_correction.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vdr::GeometryCollection rings(1);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::int16_t x, y;
        std::memcpy(&x, data + i, 2);
        std::memcpy(&y, data + i + 2, 2);
        if (x == INT16_MIN && y == INT16_MIN) {
            rings.emplace_back();
            continue;
        }
        rings.back().emplace_back(x, y);
    }
    try {
        (void)vdr::correctPolygons(rings, 2'000'000);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
