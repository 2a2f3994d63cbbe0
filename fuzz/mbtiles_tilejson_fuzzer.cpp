// The metadata table of an MBTiles archive from anywhere: the input's first
// line is what the tiles table's zoom range query gives (minimum, tab,
// maximum), every further line one metadata row (name, tab, value). A
// document that is produced must be a JSON object.
#include <vdr/storage/mbtiles_tilejson.hpp>

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::pair<std::string, std::string> cut(const std::string& line) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos)
        return {line, std::string()};
    return {line.substr(0, tab), line.substr(tab + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const auto zoomRange = cut(lines.front());
    std::vector<vdr::MBTilesMetadataRow> rows;
    for (std::size_t i = 1; i < lines.size(); ++i)
        rows.push_back(cut(lines[i]));
    try {
        const auto json = vdr::makeMBTilesTileJSON("mbtiles:///a.mbtiles", rows, [&] { return zoomRange; });
        if (json) {
            rapidjson::Document document;
            document.Parse(json->c_str(), json->size());
            if (document.HasParseError() || !document.IsObject())
                std::abort();
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
