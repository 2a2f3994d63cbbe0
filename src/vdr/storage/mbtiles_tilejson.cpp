/*
 * Builds TileJSON text from an archive's metadata rows. A usable "json" row supplies the starting
 * object, while the other rows gather in a sorted map, where fixed values, defaults and zoom
 * limits are filled in before its entries are added to the object and written out. Bounds that are
 * not four finite numbers yield no result, whereas an unreadable zoom or a non-finite scale
 * throws, so callers must handle both.
 */
#include <vdr/storage/mbtiles_tilejson.hpp>

#include <vdr/util/json_release.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/string.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace vdr {

namespace {

constexpr std::size_t maximumMetadataDepth = 128;

// An empty text reads as 0; anything else must be a decimal number.
int zoomValue(const std::string& text) {
    return text.empty() ? 0 : std::stoi(text);
}

}  // namespace

std::optional<std::string> makeMBTilesTileJSON(
    const std::string& url, const std::vector<MBTilesMetadataRow>& metadata,
    const std::function<std::pair<std::string, std::string>()>& tileZoomRange) {
    JsonDocument doc;
    const ScopedJsonRelease release(doc);
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : metadata) {
        if (name == "json") {
            JsonDocument parsed;
            const ScopedJsonRelease releaseParsed(parsed);
            // Iterative parsing keeps deeply nested input from exhausting the stack before the
            // depth can be checked.
            parsed.Parse<rapidjson::kParseIterativeFlag>(value.c_str(), value.size());
            // Nesting deeper than any TileJSON is dropped: writing it back would recurse that deep.
            if (!parsed.HasParseError() && !jsonNestsDeeperThan(parsed, maximumMetadataDepth))
                doc.Swap(parsed);
        } else {
            // When a name occurs twice, the later row wins.
            values[name] = value;
        }
    }
    // Without a usable "json" row the document is null, and it may also hold an array or a plain
    // value. AddMember works on objects alone.
    if (!doc.IsObject()) {
        releaseJsonValue(doc);
        doc.SetObject();
    }
    auto& allocator = doc.GetAllocator();

    // These two replace whatever the archive says about itself.
    values["tilejson"] = "2.0.0";
    values["scheme"] = "xyz";
    const auto formatIt = values.find("format");
    const std::string format = formatIt != values.end() ? formatIt->second : "png";
    if (format != "pbf" && !values.count("scale"))
        values["scale"] = "1";

    JsonValue tiles(rapidjson::kArrayType);
    const std::string tileTemplate = url + "?file={x}/{y}/{z}." + format;
    tiles.PushBack(JsonValue(tileTemplate.c_str(), rapidjson::SizeType(tileTemplate.size()), allocator), allocator);
    doc.AddMember("tiles", tiles, allocator);

    // If either limit is missing, both come from the tiles table, even when the metadata gave the
    // other one.
    if (!values.count("minzoom") || !values.count("maxzoom")) {
        auto [minZoomText, maxZoomText] = tileZoomRange();
        values["minzoom"] = std::move(minZoomText);
        values["maxzoom"] = std::move(maxZoomText);
    }
    // Read before the loop because the map is sorted: "bounds" comes up ahead of "maxzoom" and
    // "minzoom", yet its center needs both.
    const int minZoom = zoomValue(values["minzoom"]);
    const int maxZoom = zoomValue(values["maxzoom"]);

    // Passing the allocator makes the document copy the text instead of pointing into the string.
    auto key = [&](const std::string& name) {
        return JsonValue(name.c_str(), rapidjson::SizeType(name.size()), allocator);
    };
    for (const auto& [name, text] : values) {
        if (name == "minzoom" || name == "maxzoom") {
            doc.AddMember(key(name), JsonValue(zoomValue(text)), allocator);
        } else if (name == "bounds") {
            std::vector<double> numbers;
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = text.find(',', start);
                // After the last comma, find gives npos and the count becomes huge, which substr
                // cuts to the end of the text.
                numbers.push_back(util::strtodClassic(text.substr(start, comma - start).c_str()));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // JSON has no infinities or NaN: the writer would stop there and leave half a document.
            if (numbers.size() != 4 ||
                !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); }))
                return std::nullopt;
            const double w = numbers[0], s = numbers[1], e = numbers[2], n = numbers[3];
            // For "pbf" the bounds are left out, though the center derived from them is still
            // written.
            if (format != "pbf") {
                JsonValue bounds(rapidjson::kArrayType);
                for (double v : numbers)
                    bounds.PushBack(v, allocator);
                doc.AddMember("bounds", bounds, allocator);
            }
            JsonValue center(rapidjson::kArrayType);
            // Halved first, so that the sum of two huge bounds cannot overflow to infinity.
            center.PushBack(w / 2 + e / 2, allocator);
            center.PushBack(s / 2 + n / 2, allocator);
            // Widened to 64 bits so that the sum cannot overflow. The division drops the fraction:
            // zooms 0 and 5 give 2.
            center.PushBack(int((std::int64_t(minZoom) + maxZoom) / 2), allocator);
            doc.AddMember("center", center, allocator);
        } else if (name == "scale") {
            // Written as a JSON number, like the zooms. Names without a branch of their own stay
            // strings.
            const double scale = util::stodClassic(text);
            if (!std::isfinite(scale))
                throw std::invalid_argument("stod");
            doc.AddMember(key(name), JsonValue(scale), allocator);
        } else {
            doc.AddMember(key(name), JsonValue(text.c_str(), rapidjson::SizeType(text.size()), allocator), allocator);
        }
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vdr
