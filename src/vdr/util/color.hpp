#pragma once

#include <vdr/util/feature.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdr {

// A colour with its channels premultiplied by alpha, each 0..1 when parsed.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    // Parses CSS colour text; empty when the text is not a colour.
    static std::optional<Color> parse(std::string_view text);

    // Un-premultiplied channels on the 0-255 scale, then alpha to two decimals.
    std::array<double, 4> toArray() const;
    // "rgba(r,g,b,a)" from toArray, without spaces.
    std::string stringify() const;
    // {"r","g","b","a"} holding the stored (premultiplied) channels.
    FeatureValue toObject() const;
    // ["rgba", r, g, b, a] from toArray.
    FeatureValue serialize() const;

    friend bool operator==(const Color&, const Color&) = default;
};

// The CSS parser's result: straight (not premultiplied) channels.
struct CssColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    float a = 1;

    friend bool operator==(const CssColor&, const CssColor&) = default;
};

std::optional<CssColor> parseCssColor(std::string_view text);
// A channel: integer or percentage, limited to 0..255.
std::uint8_t parseCssInt(const std::string& text);
// A fraction or percentage, limited to 0..1.
float parseCssFloat(const std::string& text);
float cssHueToRgb(float m1, float m2, float h);

}  // namespace vdr
