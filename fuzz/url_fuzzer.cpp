// URLs of styles and sources through the templates of every tile server
// preset: the input's first line is the URL; the next byte picks a template.
#include <vdr/storage/tile_server_options.hpp>
#include <vdr/storage/url_normalization.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

using namespace vdr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string url = input.substr(0, cut);
    // Templates are the host's configuration, not outside input, and pattern text that a
    // crafted one can make slow at will: the second line's first byte picks a preset's.
    const auto presets = {TileServerOptions::VeldraConfiguration(), TileServerOptions::MapTilerConfiguration(),
                          TileServerOptions::OstrelConfiguration()};
    std::string tpl = "{path}";
    if (cut != std::string::npos && cut + 1 < input.size()) {
        const auto pick = std::uint8_t(input[cut + 1]);
        const auto& preset = *(presets.begin() + pick % presets.size());
        const std::string* templates[] = {&preset.sourceTemplate(), &preset.styleTemplate(), &preset.spritesTemplate(),
                                          &preset.glyphsTemplate(), &preset.tileTemplate()};
        tpl = *templates[pick / presets.size() % std::size(templates)];
    }
    for (const auto& options : presets) {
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
