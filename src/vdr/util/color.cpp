/*
 * Turns CSS colour text into numbers and turns stored colours back into text or feature values. On
 * the way in, parseCssColor normalises the text and tries keywords, then hex, then the rgb and hsl
 * function forms, giving straight 8-bit channels with a float alpha. Color::parse scales those
 * into premultiplied floats. On the way out, toArray undoes the premultiplication, and both
 * stringify and serialize build on it, while toObject hands out the stored values as they are.
 * Nothing here keeps state between calls, and text that fits no form ends as an empty optional
 * rather than an exception.
 */
#include <vdr/util/color.hpp>

#include <vdr/util/string.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace vdr {

namespace {

// Names must be lower case and free of spaces, because parseCssColor compares them with text it
// has already lowered and stripped; a row spelled any other way could not match.
struct NamedColor {
    std::string_view name;
    CssColor color;
};

// "transparent", then the CSS Color Level 3 extended keywords in alphabetical order.
constexpr NamedColor namedColors[] = {
    {"transparent", {0, 0, 0, 0}},
    {"aliceblue", {240, 248, 255, 1}},
    {"antiquewhite", {250, 235, 215, 1}},
    {"aqua", {0, 255, 255, 1}},
    {"aquamarine", {127, 255, 212, 1}},
    {"azure", {240, 255, 255, 1}},
    {"beige", {245, 245, 220, 1}},
    {"bisque", {255, 228, 196, 1}},
    {"black", {0, 0, 0, 1}},
    {"blanchedalmond", {255, 235, 205, 1}},
    {"blue", {0, 0, 255, 1}},
    {"blueviolet", {138, 43, 226, 1}},
    {"brown", {165, 42, 42, 1}},
    {"burlywood", {222, 184, 135, 1}},
    {"cadetblue", {95, 158, 160, 1}},
    {"chartreuse", {127, 255, 0, 1}},
    {"chocolate", {210, 105, 30, 1}},
    {"coral", {255, 127, 80, 1}},
    {"cornflowerblue", {100, 149, 237, 1}},
    {"cornsilk", {255, 248, 220, 1}},
    {"crimson", {220, 20, 60, 1}},
    {"cyan", {0, 255, 255, 1}},
    {"darkblue", {0, 0, 139, 1}},
    {"darkcyan", {0, 139, 139, 1}},
    {"darkgoldenrod", {184, 134, 11, 1}},
    {"darkgray", {169, 169, 169, 1}},
    {"darkgreen", {0, 100, 0, 1}},
    {"darkgrey", {169, 169, 169, 1}},
    {"darkkhaki", {189, 183, 107, 1}},
    {"darkmagenta", {139, 0, 139, 1}},
    {"darkolivegreen", {85, 107, 47, 1}},
    {"darkorange", {255, 140, 0, 1}},
    {"darkorchid", {153, 50, 204, 1}},
    {"darkred", {139, 0, 0, 1}},
    {"darksalmon", {233, 150, 122, 1}},
    {"darkseagreen", {143, 188, 143, 1}},
    {"darkslateblue", {72, 61, 139, 1}},
    {"darkslategray", {47, 79, 79, 1}},
    {"darkslategrey", {47, 79, 79, 1}},
    {"darkturquoise", {0, 206, 209, 1}},
    {"darkviolet", {148, 0, 211, 1}},
    {"deeppink", {255, 20, 147, 1}},
    {"deepskyblue", {0, 191, 255, 1}},
    {"dimgray", {105, 105, 105, 1}},
    {"dimgrey", {105, 105, 105, 1}},
    {"dodgerblue", {30, 144, 255, 1}},
    {"firebrick", {178, 34, 34, 1}},
    {"floralwhite", {255, 250, 240, 1}},
    {"forestgreen", {34, 139, 34, 1}},
    {"fuchsia", {255, 0, 255, 1}},
    {"gainsboro", {220, 220, 220, 1}},
    {"ghostwhite", {248, 248, 255, 1}},
    {"gold", {255, 215, 0, 1}},
    {"goldenrod", {218, 165, 32, 1}},
    {"gray", {128, 128, 128, 1}},
    {"grey", {128, 128, 128, 1}},
    {"green", {0, 128, 0, 1}},
    {"greenyellow", {173, 255, 47, 1}},
    {"honeydew", {240, 255, 240, 1}},
    {"hotpink", {255, 105, 180, 1}},
    {"indianred", {205, 92, 92, 1}},
    {"indigo", {75, 0, 130, 1}},
    {"ivory", {255, 255, 240, 1}},
    {"khaki", {240, 230, 140, 1}},
    {"lavender", {230, 230, 250, 1}},
    {"lavenderblush", {255, 240, 245, 1}},
    {"lawngreen", {124, 252, 0, 1}},
    {"lemonchiffon", {255, 250, 205, 1}},
    {"lightblue", {173, 216, 230, 1}},
    {"lightcoral", {240, 128, 128, 1}},
    {"lightcyan", {224, 255, 255, 1}},
    {"lightgoldenrodyellow", {250, 250, 210, 1}},
    {"lightgray", {211, 211, 211, 1}},
    {"lightgreen", {144, 238, 144, 1}},
    {"lightgrey", {211, 211, 211, 1}},
    {"lightpink", {255, 182, 193, 1}},
    {"lightsalmon", {255, 160, 122, 1}},
    {"lightseagreen", {32, 178, 170, 1}},
    {"lightskyblue", {135, 206, 250, 1}},
    {"lightslategray", {119, 136, 153, 1}},
    {"lightslategrey", {119, 136, 153, 1}},
    {"lightsteelblue", {176, 196, 222, 1}},
    {"lightyellow", {255, 255, 224, 1}},
    {"lime", {0, 255, 0, 1}},
    {"limegreen", {50, 205, 50, 1}},
    {"linen", {250, 240, 230, 1}},
    {"magenta", {255, 0, 255, 1}},
    {"maroon", {128, 0, 0, 1}},
    {"mediumaquamarine", {102, 205, 170, 1}},
    {"mediumblue", {0, 0, 205, 1}},
    {"mediumorchid", {186, 85, 211, 1}},
    {"mediumpurple", {147, 112, 219, 1}},
    {"mediumseagreen", {60, 179, 113, 1}},
    {"mediumslateblue", {123, 104, 238, 1}},
    {"mediumspringgreen", {0, 250, 154, 1}},
    {"mediumturquoise", {72, 209, 204, 1}},
    {"mediumvioletred", {199, 21, 133, 1}},
    {"midnightblue", {25, 25, 112, 1}},
    {"mintcream", {245, 255, 250, 1}},
    {"mistyrose", {255, 228, 225, 1}},
    {"moccasin", {255, 228, 181, 1}},
    {"navajowhite", {255, 222, 173, 1}},
    {"navy", {0, 0, 128, 1}},
    {"oldlace", {253, 245, 230, 1}},
    {"olive", {128, 128, 0, 1}},
    {"olivedrab", {107, 142, 35, 1}},
    {"orange", {255, 165, 0, 1}},
    {"orangered", {255, 69, 0, 1}},
    {"orchid", {218, 112, 214, 1}},
    {"palegoldenrod", {238, 232, 170, 1}},
    {"palegreen", {152, 251, 152, 1}},
    {"paleturquoise", {175, 238, 238, 1}},
    {"palevioletred", {219, 112, 147, 1}},
    {"papayawhip", {255, 239, 213, 1}},
    {"peachpuff", {255, 218, 185, 1}},
    {"peru", {205, 133, 63, 1}},
    {"pink", {255, 192, 203, 1}},
    {"plum", {221, 160, 221, 1}},
    {"powderblue", {176, 224, 230, 1}},
    {"purple", {128, 0, 128, 1}},
    {"red", {255, 0, 0, 1}},
    {"rosybrown", {188, 143, 143, 1}},
    {"royalblue", {65, 105, 225, 1}},
    {"saddlebrown", {139, 69, 19, 1}},
    {"salmon", {250, 128, 114, 1}},
    {"sandybrown", {244, 164, 96, 1}},
    {"seagreen", {46, 139, 87, 1}},
    {"seashell", {255, 245, 238, 1}},
    {"sienna", {160, 82, 45, 1}},
    {"silver", {192, 192, 192, 1}},
    {"skyblue", {135, 206, 235, 1}},
    {"slateblue", {106, 90, 205, 1}},
    {"slategray", {112, 128, 144, 1}},
    {"slategrey", {112, 128, 144, 1}},
    {"snow", {255, 250, 250, 1}},
    {"springgreen", {0, 255, 127, 1}},
    {"steelblue", {70, 130, 180, 1}},
    {"tan", {210, 180, 140, 1}},
    {"teal", {0, 128, 128, 1}},
    {"thistle", {216, 191, 216, 1}},
    {"tomato", {255, 99, 71, 1}},
    {"turquoise", {64, 224, 208, 1}},
    {"violet", {238, 130, 238, 1}},
    {"wheat", {245, 222, 179, 1}},
    {"white", {255, 255, 255, 1}},
    {"whitesmoke", {245, 245, 245, 1}},
    {"yellow", {255, 255, 0, 1}},
    {"yellowgreen", {154, 205, 50, 1}},
};
// One row for "transparent" plus 147 keywords. The count catches a dropped or doubled row at
// compile time, but not a misspelt name or a wrong channel, and it has to change along with the
// table.
static_assert(std::size(namedColors) == 148);

float readFloat(const std::string& s) {
    return util::strtofClassic(s.c_str());
}

// Looks at the last character only; parseCssColor has removed spaces beforehand, so "50 %" arrives
// here as "50%".
bool endsWithPercent(const std::string& s) {
    return !s.empty() && s.back() == '%';
}

template <typename T>
T clampTo(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

// One HSL channel, scaled to 0..255 and rounded. The negated comparison also catches NaN, which
// fails every ordering test; converting NaN or an out-of-range float to an 8-bit integer would be
// undefined, so both ends are settled before the cast.
std::uint8_t hueChannel(float m1, float m2, float h) {
    const float value = std::roundf(cssHueToRgb(m1, m2, h) * 255.0f);
    if (!(value >= 0.0f)) {
        return 0;
    }
    return value >= 255.0f ? 255 : static_cast<std::uint8_t>(value);
}

// Cuts at commas and keeps empty pieces between them, so "1,,2" gives three. The loop stops once
// start reaches the end, so empty text gives no pieces and a trailing comma adds none. The caller
// picks the colour form by this count.
std::vector<std::string> splitParameters(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

std::uint8_t parseCssInt(const std::string& s) {
    if (endsWithPercent(s)) {
        // "50%" becomes 0.5 * 255 = 127.5, and roundf takes halves away from zero, giving 128.
        const float value = std::roundf(readFloat(s) / 100.0f * 255.0f);
        if (!(value >= 0.0f)) {
            return 0;
        }
        return value >= 255.0f ? 255 : static_cast<std::uint8_t>(value);
    }
    // Reads the leading integer only, so "12.7" gives 12 and text without digits gives 0. strtoll
    // saturates on huge input, and limiting before the narrowing cast makes 300 come out as 255
    // instead of wrapping to 44.
    const long long value = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<std::uint8_t>(clampTo<long long>(value, 0, 255));
}

float parseCssFloat(const std::string& s) {
    float value = readFloat(s);
    // The division has to come before the limits: "50%" is read as 50 and becomes 0.5, whereas
    // limiting first would cut it to 1 and end at 0.01.
    if (endsWithPercent(s)) {
        value /= 100.0f;
    }
    if (value < 0.0f) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

// Gives a channel between m1 (low) and m2 (high) for a hue counted in turns, not degrees. Only one
// turn is added or taken off, so h must lie within -1..2 to land on the wheel.
float cssHueToRgb(float m1, float m2, float h) {
    if (h < 0.0f) {
        h += 1.0f;
    } else if (h > 1.0f) {
        h -= 1.0f;
    }
    // The tests run in rising order of h, each relying on the earlier ones having failed: a climb
    // over the first sixth, m2 up to one half, a fall until two thirds, then m1. With m1 = 0 and
    // m2 = 1, h = 1/12 gives 0.5 on the climb and h = 7/12 gives 0.5 on the fall.
    if (h * 6.0f < 1.0f) {
        return m1 + (m2 - m1) * h * 6.0f;
    }
    if (h * 2.0f < 1.0f) {
        return m2;
    }
    if (h * 3.0f < 2.0f) {
        return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    }
    return m1;
}

std::optional<CssColor> parseCssColor(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (char c : input) {
        // Only the space character is dropped, wherever it stands; tabs and line breaks stay and
        // keep a keyword from matching. Lowering by hand touches ASCII letters alone and does not
        // depend on the locale.
        if (c == ' ') {
            continue;
        }
        text.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }

    for (const auto& named : namedColors) {
        if (named.name == text) {  // length first, then bytes
            return named.color;
        }
    }

    if (!text.empty() && text.front() == '#') {
        if (text.size() == 7) {
            const long long value = std::strtoll(text.c_str() + 1, nullptr, 16);
            // strtoll accepts a sign, so "#-00001" has the right length but reads as -1; the range
            // check turns it away before the shifts.
            if (value < 0 || value > 0xffffff) {
                return std::nullopt;
            }
            return CssColor{std::uint8_t((value >> 16) & 0xff), std::uint8_t((value >> 8) & 0xff),
                            std::uint8_t(value & 0xff), 1.0f};
        }
        if (text.size() == 4) {
            const long long value = std::strtoll(text.c_str() + 1, nullptr, 16);
            if (value < 0 || value > 0xfff) {
                return std::nullopt;
            }
            // Multiplying by 17 doubles a hex digit, as the short form requires: in "#0af", a is
            // 10 * 17 = 170 = 0xaa and f is 15 * 17 = 255.
            return CssColor{std::uint8_t(((value >> 8) & 0xf) * 17), std::uint8_t(((value >> 4) & 0xf) * 17),
                            std::uint8_t((value & 0xf) * 17), 1.0f};
        }
        return std::nullopt;
    }

    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    // The first closing bracket must also be the last character, so trailing text or a second
    // closing bracket is refused. This also keeps the length computed for the parameters below
    // from underflowing.
    if (open == std::string::npos || close == std::string::npos || close + 1 != text.size() || close < open) {
        return std::nullopt;
    }
    const std::string_view view(text);
    const std::string_view name = view.substr(0, open);
    const std::vector<std::string> params = splitParameters(view.substr(open + 1, close - open - 1));

    CssColor result;
    float alpha = 1.0f;
    const bool hasAlpha = name == "rgba" || name == "hsla";
    if ((name == "rgba" && params.size() == 4) || (name == "rgb" && params.size() == 3)) {
        result.r = parseCssInt(params[0]);
        result.g = parseCssInt(params[1]);
        result.b = parseCssInt(params[2]);
    } else if ((name == "hsla" && params.size() == 4) || (name == "hsl" && params.size() == 3)) {
        float whole;
        // Degrees become turns and modff drops the whole ones: 480 / 360 = 1.333 leaves 0.333, the
        // same hue as 120. The fraction keeps the sign of the input.
        const float h = ::modff(readFloat(params[0]) / 360.0f, &whole);
        const float s = parseCssFloat(params[1]);
        const float l = parseCssFloat(params[2]);
        // m2 is the highest and m1 the lowest channel level, with lightness midway between them.
        // For hsl(120,100%,50%), m2 = 0.5 * 2 = 1 and m1 = 0; the three hues a third of a turn
        // apart then give 0, 255, 0.
        const float m2 = l <= 0.5f ? l * (s + 1.0f) : l + s - l * s;
        const float m1 = l * 2.0f - m2;
        result.r = hueChannel(m1, m2, h + 1.0f / 3.0f);
        result.g = hueChannel(m1, m2, h);
        result.b = hueChannel(m1, m2, h - 1.0f / 3.0f);
    } else {
        return std::nullopt;
    }
    // Index 3 exists here: the branches above let a name with alpha through only with four
    // parameters.
    if (hasAlpha) {
        alpha = parseCssFloat(params[3]);
    }
    result.a = clampTo(alpha, 0.0f, 1.0f);
    return result;
}

std::optional<Color> Color::parse(std::string_view text) {
    const auto css = parseCssColor(text);
    if (!css) {
        return std::nullopt;
    }
    // Joins the 0..255 scaling and the premultiplication in one factor. For rgba(255,0,0,0.5) the
    // stored red is 0.5, and toArray gets back 0.5 * 255 / 0.5 = 255.
    const float factor = css->a / 255.0f;
    return Color{factor * float(css->r), factor * float(css->g), factor * float(css->b), css->a};
}

std::array<double, 4> Color::toArray() const {
    // Avoids dividing by zero. Premultiplying by a zero alpha has already wiped the channels, so
    // there is no colour left to recover.
    if (a == 0.0f) {
        return {0, 0, 0, 0};
    }
    // The channels are not rounded and may carry fractions; only alpha is, so 0.126 becomes
    // floor(12.6 + 0.5) / 100 = 0.13.
    return {
        double(r * 255.0f / a),
        double(g * 255.0f / a),
        double(b * 255.0f / a),
        std::floor(double(a * 100.0f) + 0.5) / 100.0,
    };
}

std::string Color::stringify() const {
    const auto array = toArray();
    return "rgba(" + util::toString(array[0]) + "," + util::toString(array[1]) + "," + util::toString(array[2]) + "," +
           util::toString(array[3]) + ")";
}

// Alpha leaves with its full stored precision here, unlike in serialize, which takes the rounded
// one from toArray.
FeatureValue Color::toObject() const {
    return PropertyMap{{"r", double(r)}, {"g", double(g)}, {"b", double(b)}, {"a", double(a)}};
}

FeatureValue Color::serialize() const {
    const auto array = toArray();
    return FeatureValueArray{"rgba", array[0], array[1], array[2], array[3]};
}

}  // namespace vdr
