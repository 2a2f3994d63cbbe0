/*
 * Converts between UTF-8 bytes and code points, one at a time. Decoding advances a cursor that the
 * caller passes back in until it reaches the end, and encoding appends to the caller's string.
 */
#include <vdr/util/utf8.hpp>

namespace vdr::util {

char32_t utf8DecodeMultiByte(const char*& pos, const char* end) {
    // A NUL byte also decodes to 0, so a loop has to compare pos with end instead of testing the
    // result.
    if (pos >= end) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(*pos);
    int length;
    char32_t value;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        length = 3;
        value = lead & 0x0F;
    }
    if (end - pos < length) {
        pos = end;
        return 0xFFFD;
    }
    // Six payload bits join per byte: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
    for (int i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(pos[i]) & 0x3F);
    }
    pos += length;
    return value;
}

void utf8Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The top bits go into the lead byte first: 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8Encode(char32_t c) {
    std::string out;
    utf8Append(out, c);
    return out;
}

}  // namespace vdr::util
