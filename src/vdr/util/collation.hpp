#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdr::util {

// Weight of one code point from the built-in table; unlisted code points weigh
// their value plus an offset above every listed weight, a NUL too; only the end
// of a text weighs 0.
std::uint32_t collationWeight(char32_t codePoint);
bool isContractionStarter(char32_t codePoint);
// The weight of the pair as one element, or 0 when the pair is no contraction.
std::uint32_t contractionWeight(char32_t starter, char32_t follower);

// -1, 0 or 1.
int collateCaseSensitive(std::string_view a, std::string_view b);
// Both texts read through the full upper-case mapping (U+00DF counts as SS).
int collateIgnoringCase(std::string_view a, std::string_view b);

// Both texts read as unaccent gives them, without building them; optionally
// through the upper-case mapping as well.
int collateUnaccented(std::string_view a, std::string_view b, bool caseSensitive);

// The text without diacritics: precomposed letters lose their marks and the
// combining-mark blocks are dropped; everything else is copied byte for byte.
std::string unaccent(std::string_view text);

// The full upper-case mapping as UTF-8, empty when the code point has none.
std::string_view upperCaseMapping(char32_t codePoint);

}  // namespace vdr::util
