/*
 * Pins the character tests that text layout draws on, the replacement of punctuation by vertical
 * forms, and the line cutting of DefaultBiDi. The character tests and the punctuation lookup work
 * on single UTF-16 units, while the string form of the lookup also weighs each unit's neighbours.
 * DefaultBiDi cuts plain text and text with section indices at given offsets, leaving the order of
 * units alone.
 */
#include <vdr/util/bidi.hpp>
#include <vdr/util/i18n.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vdr;
using namespace vdr::util;

TEST(CharacterClasses, MembersAndNeighbours) {
    // Each unit of members must pass the test and each unit of others must fail it. Many sit at
    // the edges of a range, so a bound that is off by one shows up: U+9FFF counts as CJK, U+A000
    // does not.
    struct Case {
        bool (*test)(char16_t);
        const char* name;
        std::u16string members;
        std::u16string others;
    } cases[] = {
        {isWordBreakChar, "word break", u"\n &()+-/\u00AD\u00B7\u200B\u2010\u2013", u",.a\u2014\u3000"},
        {allowsIdeographicBreak, "ideographic break", u"\u2027\u2E80\u4E00\uA4CF\uF900\uFE10\uFE4F\uFF00\uFFEF",
         u"a\u2026\u2FE0\uA4D0\uFE20\uFFF0"},
        {isCjkOrHangulChar, "CJK or Hangul", u"\u3040\u30FF\u4E00\u9FFF\uAC00\uD7AF", u"\u303F\u3100\uA000\uD7B0"},
        {hasUprightVerticalForm, "upright", u"\u02EA\u1100\u3007\u3031\uAC00\uFF3C\uFF3E\uFFE7",
         u"a\u3008\u3030\u30FC\uFF3B\uFF3D\uFFE3"},
        {hasNeutralVerticalOrientation, "neutral", u"\u00A7\u00BD\u2100\u25A0\u3000\uE000\uFFFD",
         u"a\u00A8\u2190"
         "\u2600"},
        {isArabicShapingChar, "Arabic shaping", u"\u0600\u06FF\u0750\u08A0\uFB50\uFEFF", u"\u0700\u0780\uFF00"},
        {isBreakableWhitespace, "whitespace", u"\t\n\v\f\r ", u"\u00A0\u3000a"},
        {isVariationSelector, "variation selector", u"\uFE00", u"\uFE01\uFE0F"},
    };
    for (const auto& c : cases) {
        for (char16_t unit : c.members) {
            EXPECT_TRUE(c.test(unit)) << c.name << " U+" << std::hex << int(unit);
        }
        for (char16_t unit : c.others) {
            EXPECT_FALSE(c.test(unit)) << c.name << " U+" << std::hex << int(unit);
        }
    }
    EXPECT_TRUE(hasRotatedVerticalOrientation(u'a'));
    EXPECT_FALSE(hasRotatedVerticalOrientation(0x4E00));
    // U+00A7 is in the neutral row above, and a neutral unit does not count as rotated.
    EXPECT_FALSE(hasRotatedVerticalOrientation(0x00A7));
}

TEST(CharacterClasses, ScriptsAndLetterSpacing) {
    EXPECT_FALSE(supportedScriptsOnly("\xE0\xA4\x95"));             // U+0915 Devanagari
    // One unsupported character is enough to reject a string, even after Latin text. The input
    // here is UTF-8, unlike the UTF-16 used for letter spacing.
    EXPECT_FALSE(supportedScriptsOnly("ok \xE0\xBD\x80"));          // U+0F40 Tibetan
    EXPECT_FALSE(supportedScriptsOnly("\xE1\x9E\x80"));             // U+1780 Khmer
    EXPECT_TRUE(supportedScriptsOnly("Latin \xE4\xB8\xAD"));        // and CJK
    EXPECT_TRUE(supportedScriptsOnly("\xD8\xA8\xD9\x8A\xD8\xAA"));  // Arabic
    EXPECT_TRUE(supportedScriptsOnly(""));
    EXPECT_TRUE(permitsLetterSpacing(u""));
    EXPECT_TRUE(permitsLetterSpacing(u"abc \u4E2D"));
    // A single Arabic letter turns letter spacing off for the whole string.
    EXPECT_FALSE(permitsLetterSpacing(u"ab\u0628"));
}

TEST(VerticalPunctuation, TableLookup) {
    EXPECT_EQ(verticalizePunctuation(u'('), 0xFE35);
    EXPECT_EQ(verticalizePunctuation(u'!'), 0xFE15);
    EXPECT_EQ(verticalizePunctuation(char16_t(0xFF63)), 0xFE42);
    EXPECT_EQ(verticalizePunctuation(char16_t(0x3001)), 0xFE11);
    // Zero means that the unit has no vertical form.
    EXPECT_EQ(verticalizePunctuation(u'a'), 0);
    EXPECT_EQ(verticalizePunctuation(u'"'), 0);
}

TEST(VerticalPunctuation, DependsOnNeighbours) {
    // In "a((" the first bracket stays because the rotated letter before it blocks the change. The
    // second has a bracket before it, which is in the table, and nothing after it, so it becomes
    // U+FE35. A missing neighbour never blocks, as the lone bracket shows.
    struct Case {
        std::u16string input, expected;
    } cases[] = {
        {u"\u4E2D(\u6587", u"\u4E2D\uFE35\u6587"},  // between ideographs
        {u"a(b", u"a(b"},                           // both neighbours rotated, not in the table
        {u"(\u6587", u"\uFE35\u6587"},              // at the start, before an ideograph
        {u"\u3001a", u"\u3001a"},                   // followed by a Latin letter
        {u"\u3001\uFF01", u"\uFE11\uFE15"},         // followed by an upright unit in the table
        {u"a((", u"a(\uFE35"},                      // a table neighbour allows, a rotated one does not
        {u"(", u"\uFE35"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verticalizePunctuation(c.input), c.expected);
    }
}

TEST(DefaultBiDi, CutsLinesWithoutReordering) {
    DefaultBiDi bidi;
    // Hebrew letters sit between Latin ones, so any reordering would change the expected lines.
    const std::u16string text = u"ab\u05D0\u05D1c";
    EXPECT_EQ(bidi.applyArabicShaping(u"\u0628\u064A"), u"\u0628\u064A");
    EXPECT_EQ(bidi.splitLines(text, {2}), (std::vector<std::u16string>{u"ab", u"\u05D0\u05D1c"}));
    EXPECT_EQ(bidi.splitLines(text, {}), (std::vector<std::u16string>{text}));
    // A break is the offset where the next line starts. One at 0 therefore gives an empty first
    // line, but one at the end, 5, adds no empty last line.
    EXPECT_EQ(bidi.splitLines(text, {0, 5}), (std::vector<std::u16string>{u"", text}));
    EXPECT_EQ(bidi.splitLines(text, {1, 3}), (std::vector<std::u16string>{u"a", u"b\u05D0", u"\u05D1c"}));
    EXPECT_EQ(bidi.splitLines(u"", {}), (std::vector<std::u16string>{u""}));

    // There is one section index per unit, and the indices are cut at the same offsets as the
    // text, so each line keeps its own.
    const IndexedText styled{u"abcde", {0, 0, 1, 1, 2}};
    EXPECT_EQ(bidi.splitIndexedLines(styled, {2}), (std::vector<IndexedText>{{u"ab", {0, 0}}, {u"cde", {1, 1, 2}}}));
    // A break beyond the section indices is skipped.
    EXPECT_EQ(bidi.splitIndexedLines(styled, {3, 9}), (std::vector<IndexedText>{{u"abc", {0, 0, 1}}, {u"de", {1, 2}}}));
    // Two indices cover only half of the four units. The line before the break comes back, and the
    // rest, which lacks indices, gives no line.
    const IndexedText shortIndices{u"abcd", {0, 1}};
    EXPECT_EQ(bidi.splitIndexedLines(shortIndices, {1}), (std::vector<IndexedText>{{u"a", {0}}}));
}
