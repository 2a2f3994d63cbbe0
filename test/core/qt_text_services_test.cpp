/*
 * Checks number formatting and text conversion against exact strings. Formatting takes a locale,
 * an optional currency code and two digit counts. Conversion covers upper and lower case and UTF-8
 * to UTF-16. Case mapping has a fast in-place form for ASCII and a full form for the rest, and the
 * two must agree on ASCII, with Qt's own mapping as the reference.
 */
#include <vdr/util/number_format.hpp>
#include <vdr/util/text_conversions.hpp>

#include <gtest/gtest.h>

#include <QString>

#include <string>

using namespace vdr;

TEST(FormatNumber, FixedDecimalsInTheLocale) {
    EXPECT_EQ(formatNumber(1234.5, "de", "", 0, 2), "1.234,50");
    EXPECT_EQ(formatNumber(1234.5, "en-US", "", 0, 2), "1,234.50");
    // The last argument alone decides here: 3 and 0 print no decimals, just as 0 and 2 above print
    // two.
    EXPECT_EQ(formatNumber(1234.5, "en-US", "", 3, 0), "1,235");
    EXPECT_EQ(formatNumber(0.125, "fr", "", 0, 1), "0,1");
}

TEST(FormatNumber, CurrencySymbolOnlyForTheLocalesOwnCurrency) {
    // With a currency the amount has two decimals although both digit counts are 0.
    EXPECT_EQ(formatNumber(1234.5, "en-US", "USD", 0, 0), "$1,234.50");
    EXPECT_EQ(formatNumber(1234.5, "de", "EUR", 0, 0), "1.234,50\u00A0€");
    // Another currency prints its code, never the locale's symbol.
    const std::string euroInUs = formatNumber(1234.5, "en-US", "EUR", 0, 0);
    // Only the parts are searched for, so the test doesn't depend on where the code stands or on
    // the space beside it.
    EXPECT_EQ(euroInUs.find('$'), std::string::npos) << euroInUs;
    EXPECT_NE(euroInUs.find("EUR"), std::string::npos) << euroInUs;
    EXPECT_NE(euroInUs.find("1,234.50"), std::string::npos) << euroInUs;
    const std::string dollarInGermany = formatNumber(1234.5, "de", "USD", 0, 0);
    EXPECT_EQ(dollarInGermany.find("€"), std::string::npos) << dollarInGermany;
    EXPECT_NE(dollarInGermany.find("USD"), std::string::npos) << dollarInGermany;
}

TEST(TextConversions, CaseMappingIsFullAndLocaleFree) {
    // The literal is split because a hex escape takes every hex digit after it, and "e" is one.
    // Sharp s becomes two letters, so the text can change length.
    EXPECT_EQ(util::toUpper("stra\xC3\x9F"
                            "e"),
              "STRASSE");
    EXPECT_EQ(util::toUpper("abc \xC3\xA9"), "ABC \xC3\x89");
    EXPECT_EQ(util::toLower("\xC3\x80"
                            "BC"),
              "\xC3\xA0"
              "bc");
    EXPECT_EQ(util::toUpper("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
    EXPECT_EQ(util::toLower(""), "");
}

TEST(TextConversions, AsciiMapsAsTheUnicodeTablesMapIt) {
    // Every byte below 0x80, alone and after a prefix that stays as it is.
    for (int byte = 0; byte < 0x80; ++byte) {
        // Built with a length, so that byte 0 gives a string of one character and not an empty
        // one.
        const std::string text(1, char(byte));
        const QString unicode = QString(QChar(byte));
        const std::string upper = unicode.toUpper().toStdString();
        const std::string lower = unicode.toLower().toStdString();
        std::string mapped = "#" + text;
        ASSERT_TRUE(util::toUpperAsciiInPlace(mapped, 1)) << byte;
        EXPECT_EQ(mapped, "#" + upper) << byte;
        mapped = "#" + text;
        ASSERT_TRUE(util::toLowerAsciiInPlace(mapped, 1)) << byte;
        EXPECT_EQ(mapped, "#" + lower) << byte;
        EXPECT_EQ(util::toUpper(text), upper) << byte;
        EXPECT_EQ(util::toLower(text), lower) << byte;
    }
    // A text with a byte from 0x80 on is left for the full mapping, unchanged.
    std::string text = "ab\xC3\xA9";
    // False means nothing was changed, not even the "ab" in front of the first non-ASCII byte.
    EXPECT_FALSE(util::toUpperAsciiInPlace(text));
    EXPECT_FALSE(util::toLowerAsciiInPlace(text, 1));
    EXPECT_EQ(text, "ab\xC3\xA9");
    // Only the part after the start counts: the part before stays as it is.
    text = "\xC3\xA9"
           "ab";
    // The start counts bytes: 2 skips the two bytes of the accented letter.
    EXPECT_TRUE(util::toUpperAsciiInPlace(text, 2));
    EXPECT_EQ(text, "\xC3\xA9"
                    "AB");
}

TEST(TextConversions, Utf8ToUtf16) {
    // The last character lies above U+FFFF and becomes a surrogate pair, so three characters give
    // four units.
    EXPECT_EQ(util::utf8ToUtf16("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), (std::u16string{u'a', 0x4E2D, 0xD83D, 0xDE00}));
    // A byte that can't occur in UTF-8 turns into one U+FFFD, and reading goes on with the next
    // byte.
    EXPECT_EQ(util::utf8ToUtf16("a\xFF"
                                "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    EXPECT_EQ(util::utf8ToUtf16(std::string("x\0y", 3)), (std::u16string{u'x', 0, u'y'}));
}
