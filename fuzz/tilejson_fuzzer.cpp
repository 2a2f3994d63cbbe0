// TileJSON and style source objects from a server or a style.
#include <vdr/style/conversion/source.hpp>
#include <vdr/style/conversion/tileset.hpp>
#include <vdr/style/sources/source.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using namespace vdr::style;

// Feeds the same bytes to two parsers in turn, as TileJSON and as a source with the id "source".
// Results and error texts are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Views the caller's bytes without copying; no terminating null is implied.
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    std::string message;
    (void)vdr::parseTileJSON(json, message);
    conversion::ConversionError error;
    (void)conversion::convertJSON<std::unique_ptr<Source>>(json, error, std::string("source"));
    return 0;
}
