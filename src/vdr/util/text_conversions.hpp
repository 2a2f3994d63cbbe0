#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text services of the platform layer (Qt: platform/qt/text_conversions.cpp).
namespace vdr::util {

// Full Unicode case mapping, independent of locale (U+00DF upper-cases to SS).
std::string toUpper(std::string_view utf8);
std::string toLower(std::string_view utf8);

// Plain ASCII maps letter by letter, as the full mapping maps it; these map
// text[from, end) in place when it is plain ASCII and return false, leaving
// it unchanged, when it is not.
bool toUpperAsciiInPlace(std::string& text, std::size_t from = 0);
bool toLowerAsciiInPlace(std::string& text, std::size_t from = 0);

inline bool isAsciiText(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

inline bool toUpperAsciiInPlace(std::string& text, std::size_t from) {
    if (!isAsciiText(std::string_view(text).substr(from)))
        return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = char(text[i] - 'a' + 'A');
    }
    return true;
}

inline bool toLowerAsciiInPlace(std::string& text, std::size_t from) {
    if (!isAsciiText(std::string_view(text).substr(from)))
        return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z')
            text[i] = char(text[i] - 'A' + 'a');
    }
    return true;
}

// Invalid sequences become replacement characters.
std::u16string utf8ToUtf16(std::string_view utf8);

}  // namespace vdr::util
