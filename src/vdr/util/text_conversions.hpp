#pragma once

#include <string>
#include <string_view>

// Text services of the platform layer (Qt: platform/qt/text_conversions.cpp).
namespace vdr::util {

// Full Unicode case mapping, independent of locale (U+00DF upper-cases to SS).
std::string toUpper(std::string_view utf8);
std::string toLower(std::string_view utf8);

// Invalid sequences become replacement characters.
std::u16string utf8ToUtf16(std::string_view utf8);

}  // namespace vdr::util
