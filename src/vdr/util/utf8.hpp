#pragma once

#include <string>

namespace vdr::util {

// Reads one code point at pos and moves pos past it; never reads at or past end.
// The length comes from the lead byte; continuation bytes are not checked. A
// sequence cut short by the end of the text reads as U+FFFD and consumes the rest.
// At the end it returns 0 and leaves pos unchanged.
char32_t utf8DecodeMultiByte(const char*& pos, const char* end);
inline char32_t utf8Decode(const char*& pos, const char* end) {
    if (pos < end && static_cast<unsigned char>(*pos) < 0x80) {
        return static_cast<unsigned char>(*pos++);
    }
    return utf8DecodeMultiByte(pos, end);
}

// Appends the standard UTF-8 bytes of a code point.
void utf8Append(std::string& out, char32_t codePoint);
std::string utf8Encode(char32_t codePoint);

}  // namespace vdr::util
