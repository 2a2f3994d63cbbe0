/*
 * Builds the Resource for each kind of request, mostly by turning a URL or URL template into the
 * final URL. Sprites get their ratio and extension inserted before the query, while glyphs and
 * tiles have the tokens of their template replaced. A tile also keeps its template, ratio and
 * coordinates next to the finished URL.
 */
#include <vdr/storage/resource.hpp>

#include <vdr/storage/url.hpp>
#include <vdr/util/string.hpp>

#include <cmath>

namespace vdr {

namespace {

// "{ratio}" turns into "@2x" only above a ratio of 1.
bool isRetina(float pixelRatio) {
    return pixelRatio > 1.0f;
}

std::string spriteURL(const std::string& base, float pixelRatio, const char* extension) {
    const util::URL url(base);
    std::string result = base.substr(0, url.query.first);
    if (isRetina(pixelRatio))
        result += "@2x";
    result += extension;
    result.append(base, url.query.first, url.query.second);
    return result;
}

// The double modulo keeps the index in 0 to 15 for negative values too: -1 gives 15, "f"; 17 gives
// "1".
char hexDigit(std::int32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    return digits[((value % 16) + 16) % 16];
}

}  // namespace

Resource::Resource(Kind kind_, std::string url_, std::optional<TileParameters> tileParameters_,
                   LoadingMethod loadingMethod_)
    : kind(kind_), loadingMethod(loadingMethod_), url(std::move(url_)), tileParameters(std::move(tileParameters_)) {}

// Methods are bit flags; one shared bit is enough.
bool Resource::hasLoadingMethod(LoadingMethod method) const {
    return (loadingMethod & method) != LoadingMethod::None;
}

Resource Resource::style(const std::string& url) {
    return Resource(Kind::Style, url);
}

Resource Resource::source(const std::string& url) {
    return Resource(Kind::Source, url);
}

Resource Resource::image(const std::string& url) {
    return Resource(Kind::Image, url);
}

// A whole font file goes under the same kind as a glyph range.
Resource Resource::fontFace(const std::string& url) {
    return Resource(Kind::Glyphs, url);
}

Resource Resource::spriteImage(const std::string& base, float pixelRatio) {
    return Resource(Kind::SpriteImage, spriteURL(base, pixelRatio, ".png"));
}

Resource Resource::spriteJSON(const std::string& base, float pixelRatio) {
    return Resource(Kind::SpriteJSON, spriteURL(base, pixelRatio, ".json"));
}

Resource Resource::glyphs(const std::string& urlTemplate, const FontStack& fontStack,
                          const std::pair<std::uint16_t, std::uint16_t>& glyphRange) {
    return Resource(Kind::Glyphs,
                    util::replaceTokens(urlTemplate, [&](std::string_view token) -> std::optional<std::string> {
                        if (token == "fontstack")
                            return util::percentEncode(joinFontStack(fontStack));
                        // The pair 0 and 255 gives "0-255".
                        if (token == "range") {
                            return util::toString(std::uint32_t(glyphRange.first)) + "-" +
                                   util::toString(std::uint32_t(glyphRange.second));
                        }
                        return std::nullopt;
                    }));
}

Resource Resource::tile(const std::string& urlTemplate, float pixelRatio, std::int32_t x, std::int32_t y, std::int8_t z,
                        TileScheme scheme, LoadingMethod loadingMethod) {
    // Flips the row for schemes that count from the other edge: at z 3, row 1 becomes 8 - 1 - 1 =
    // 6. The flipped y goes into both the URL and the stored TileParameters.
    if (scheme != TileScheme::XYZ) {
        const std::int64_t dim = (z >= 0 && z < 63) ? (std::int64_t(1) << z) : 0;
        y = std::int32_t(dim - 1 - y);
    }
    std::string url = util::replaceTokens(urlTemplate, [&](std::string_view token) -> std::optional<std::string> {
        if (token == "x")
            return util::toString(x);
        if (token == "y")
            return util::toString(y);
        if (token == "z")
            return util::toString(std::int32_t(z));
        if (token == "ratio")
            return std::string(isRetina(pixelRatio) ? "@2x" : "");
        if (token == "prefix")
            return std::string{hexDigit(x), hexDigit(y)};
        if (token == "quadkey")
            return quadKey(x, y, z);
        if (token == "bbox-epsg-3857")
            return tileBoundingBox(x, y, z);
        return std::nullopt;
    });
    // Ratio 2 is stored only if the template has the token; otherwise the URL is the same at every
    // ratio.
    const std::uint8_t storedRatio = (isRetina(pixelRatio) && urlTemplate.find("{ratio}") != std::string::npos) ? 2 : 1;
    return Resource(Kind::Tile, std::move(url), TileParameters{urlTemplate, storedRatio, x, y, z}, loadingMethod);
}

std::string quadKey(std::int32_t x, std::int32_t y, std::int8_t z) {
    std::string key;
    if (z <= 0)
        return key;
    key.reserve(std::size_t(z));
    // One digit per zoom level, highest bit first: x 3 (011), y 5 (101) at z 3 give "213". Bits
    // from 32 up count as 0, since shifting a 32-bit value that far is undefined.
    for (int i = z - 1; i >= 0; --i) {
        const int xBit = i < 32 ? (std::uint32_t(x) >> i) & 1 : 0;
        const int yBit = i < 32 ? (std::uint32_t(y) >> i) & 1 : 0;
        key.push_back(char('0' + xBit + 2 * yBit));
    }
    return key;
}

// Gives minX,minY,maxX,maxY in metres. Rows count from the top while Y grows upwards, so y is
// subtracted from dim. Tile 0,0 at z 1 spans X from -20037508.34 to about 0 and Y from about 0 to
// 20037508.34.
std::string tileBoundingBox(std::int32_t x, std::int32_t y, std::int8_t z) {
    constexpr double origin = 20037508.342789244;
    const double dim = std::pow(2.0, z);
    const double res = 156543.03392804097 / dim;
    const double minX = double(x) * 256 * res - origin;
    const double minY = (dim - double(y) - 1) * 256 * res - origin;
    const double maxX = (double(x) * 256 + 256) * res - origin;
    const double maxY = (dim - double(y)) * 256 * res - origin;
    return util::toString(minX) + "," + util::toString(minY) + "," + util::toString(maxX) + "," + util::toString(maxY);
}

}  // namespace vdr
