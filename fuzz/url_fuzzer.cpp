// URLs of styles and sources through the templates of every tile server
// preset: the input's first line is the URL, the rest a template.
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <regex>
#include <string>
#include <vector>

using namespace vdr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string url = input.substr(0, cut);
    const std::string tpl = cut == std::string::npos ? std::string("{path}") : input.substr(cut + 1);
    for (const auto& options : {TileServerOptions::VeldraConfiguration(), TileServerOptions::MapTilerConfiguration(),
                                TileServerOptions::OstrelConfiguration()}) {
        (void)matchesServerTemplate(options.baseURL(), tpl, url);
        (void)normalizeSourceURL(options, url);
        (void)normalizeSpriteURL(options, url);
        (void)normalizeGlyphsURL(options, url);
        std::vector<std::string> tiles{url};
        normalizeTileURLs(options, tiles, url, style::SourceType::Raster, 512);
        try {
            (void)extractTemplateTokens(tpl, url);
            (void)resolveSourceURL(options, url, "key");
            (void)resolveStyleURL(options, url, "key");
            (void)resolveTileURL(options, url, "key");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
