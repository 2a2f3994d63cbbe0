// GeoJSON text as a GeoJSON source receives it.
#include <vdr/style/conversion/geojson.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vdr::style::conversion::ConversionError error;
    (void)vdr::style::conversion::parseGeoJSON(std::string_view(reinterpret_cast<const char*>(data), size), error);
    return 0;
}
