#pragma once

#include <string>
#include <string_view>

// Character classes of label layout, on single UTF-16 code units (nothing outside
// the Basic Multilingual Plane is a member).
namespace vdr::util {

bool isWordBreakChar(char16_t c);
bool allowsIdeographicBreak(char16_t c);
bool isCjkOrHangulChar(char16_t c);
bool hasUprightVerticalForm(char16_t c);
bool hasNeutralVerticalOrientation(char16_t c);
// Neither upright nor neutral: turned sideways in vertical text.
bool hasRotatedVerticalOrientation(char16_t c);
bool isArabicShapingChar(char16_t c);
bool isBreakableWhitespace(char16_t c);
bool isVariationSelector(char16_t c);

// False when the text holds a character that needs Arabic shaping.
bool permitsLetterSpacing(std::u16string_view text);
// False for Indic, Tibetan, Myanmar and Khmer text, which the renderer cannot shape.
bool supportedScriptsOnly(std::string_view utf8);

// The vertical presentation form, or 0 when the unit has none.
char16_t verticalizePunctuation(char16_t c);
// Replaces each unit whose neighbours are upright, in the table or absent.
std::u16string verticalizePunctuation(std::u16string_view text);

}  // namespace vdr::util
