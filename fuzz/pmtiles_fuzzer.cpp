// PMTiles archive parts: the header, a directory (inflated first when it
// looks compressed, within the reader's limit), and the TileJSON of the header.
#include <vdr/storage/pmtiles.hpp>
#include <vdr/util/compression.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const auto header = pmtiles::parseHeader(input);
        (void)pmtiles::buildTileJSON(input.substr(std::min(input.size(), pmtiles::headerLength)), header,
                                     "pmtiles://x");
    } catch (const std::exception&) {
    }
    try {
        std::string bytes = input;
        if (vdr::util::isCompressed(bytes))
            bytes = vdr::util::decompress(bytes, 47, pmtiles::maximumDirectoryBytes);
        const auto entries = pmtiles::parseDirectory(bytes);
        if (!entries.empty())
            (void)pmtiles::findEntry(entries, entries.back().tileId);
        (void)pmtiles::findEntry(entries, pmtiles::tileIdFromZXY(3, 2, 5));
    } catch (const std::exception&) {
    }
    return 0;
}
