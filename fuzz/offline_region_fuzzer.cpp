// Offline region definitions as stored in a database or a merged side one.
#include <vdr/storage/offline_region.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto definition = vdr::decodeRegionDefinition(std::string(reinterpret_cast<const char*>(data), size));
        (void)vdr::encodeRegionDefinition(definition);
    } catch (const std::exception&) {
    }
    return 0;
}
