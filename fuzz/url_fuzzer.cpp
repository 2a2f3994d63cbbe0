// URLs of styles and sources through the templates of every tile server
// preset: the input's first line is the URL, the rest a template.
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace vdr;

namespace {

// Templates are the host's configuration, not outside input, and are pattern text: one that
// holds regular-expression syntax beyond "." (a slow pattern needs it) gives way to "{path}".
bool plainTemplate(const std::string& tpl) {
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        const char c = tpl[i];
        if (c != '\0' && std::strchr("*+?|()[]\\^$", c))
            return false;
        if (c == '{' && (i + 1 == tpl.size() || !std::isalpha(static_cast<unsigned char>(tpl[i + 1]))))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string url = input.substr(0, cut);
    std::string tpl = cut == std::string::npos ? std::string("{path}") : input.substr(cut + 1);
    if (!plainTemplate(tpl))
        tpl = "{path}";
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
