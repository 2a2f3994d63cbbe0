#include <vdr/util/collation.hpp>
#include <vdr/util/default_collator.hpp>
#include <vdr/util/utf8.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vdr;

namespace {
std::string u8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// How the texts compare under each of the four switch settings.
struct Comparison {
    std::string a, b;
    int exact, anyCase, anyAccent, loose;
};

void expectComparisons(const std::vector<Comparison>& cases) {
    const DefaultCollator exact(true, true);
    const DefaultCollator anyCase(false, true);
    const DefaultCollator anyAccent(true, false);
    const DefaultCollator loose(false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(exact.compare(c.a, c.b), c.exact);
        EXPECT_EQ(anyCase.compare(c.a, c.b), c.anyCase);
        EXPECT_EQ(anyAccent.compare(c.a, c.b), c.anyAccent);
        EXPECT_EQ(loose.compare(c.a, c.b), c.loose);
        EXPECT_EQ(exact.compare(c.b, c.a), -c.exact);
        EXPECT_EQ(loose.compare(c.b, c.a), -c.loose);
    }
}

}  // namespace

TEST(DefaultCollator, SwitchesSelectTheComparison) {
    expectComparisons({
        {"a", "A", -1, 0, -1, 0},
        {u8(u8"é"), "e", 1, 1, 0, 0},
        {u8(u8"É"), "e", 1, 1, 1, 0},
        {u8(u8"ß"), "SS", -1, 0, -1, 0},
        {u8(u8"ß"), "ss", 1, 0, 1, 0},
        {u8(u8"straße"), "STRASSE", -1, 0, -1, 0},
        {"", "a", -1, -1, -1, -1},
        {"abc", "ab", 1, 1, 1, 1},
        {"same", "same", 0, 0, 0, 0},
        {"", "", 0, 0, 0, 0},
        // The hyphen is not in the table, so it sorts after every letter.
        {"a", "-", -1, -1, -1, -1},
        {"9", "a", -1, -1, -1, -1},
        {"e\xCC\x81", u8(u8"é"), -1, -1, 0, 0},  // a decomposed accent: e, then an unlisted mark
        {u8(u8"中"), u8(u8"丁"), 1, 1, 1, 1},    // unlisted: code point order
    });
}

// A NUL is a character that weighs as unlisted ones do, not the end of the text.
TEST(DefaultCollator, NulCharactersAreComparedLikeOtherCharacters) {
    using namespace std::string_literals;
    expectComparisons({
        {"a\0b"s, "a\0c"s, -1, -1, -1, -1},
        {"a"s, "a\0"s, -1, -1, -1, -1},  // the end weighs less than any character
        {"\0"s, ""s, 1, 1, 1, 1},
        {"a\0b"s, "ab"s, 1, 1, 1, 1},  // unlisted: after every letter
        {"\0"s, "\x01"s, -1, -1, -1, -1},
        {"a\0B"s, "a\0b"s, 1, 0, 1, 0},
        {"\0"s + u8(u8"é"), "\0e"s, 1, 1, 0, 0},
        {"a\0\0"s, "a\0\0"s, 0, 0, 0, 0},
        // Past a long common lead, which is skipped unread.
        {"label number\0one"s, "label number\0two"s, -1, -1, -1, -1},
    });
}

TEST(DefaultCollator, LettersOrderLowerPlainAccentedThenUpper) {
    const std::vector<std::string> ordered = {"a",       u8(u8"á"), u8(u8"à"), u8(u8"â"), u8(u8"ä"), "A",
                                              u8(u8"Á"), u8(u8"À"), "b",       "B",       u8(u8"z"), "Z"};
    const DefaultCollator exact(true, true);
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_EQ(exact.compare(ordered[i], ordered[i + 1]), -1) << ordered[i] << " < " << ordered[i + 1];
    }
}

TEST(DefaultCollator, LocaleIsIgnored) {
    const DefaultCollator german(false, true, std::string("de"));
    const DefaultCollator none(false, true);
    EXPECT_EQ(german.resolvedLocale(), "");
    EXPECT_EQ(german, none);
    EXPECT_FALSE(german == DefaultCollator(true, true, std::string("de")));
    EXPECT_FALSE(german == DefaultCollator(false, false, std::string("de")));
}

TEST(Collation, ContractionsWeighAsOneElement) {
    // Thai prevowel + consonant sorts as the consonant: before the next consonant.
    const std::string eKoKai = "\xE0\xB9\x80\xE0\xB8\x81";  // U+0E40 U+0E01
    const std::string khoKhai = "\xE0\xB8\x82";             // U+0E02
    const std::string eAlone = "\xE0\xB9\x80";              // U+0E40
    EXPECT_TRUE(util::isContractionStarter(0x0E40));
    EXPECT_NE(util::contractionWeight(0x0E40, 0x0E01), 0u);
    EXPECT_EQ(util::contractionWeight(0x0E40, 0x0E40), 0u);
    EXPECT_EQ(util::collateCaseSensitive(eKoKai, khoKhai), -1);
    EXPECT_EQ(util::collateCaseSensitive(eAlone, khoKhai), 1);  // a starter at the end keeps its own weight
    // Not followed by a consonant: the starter's own weight, then the next one as usual.
    EXPECT_EQ(util::collateCaseSensitive(eAlone + "a", khoKhai), 1);

    // L with a middle dot: one element, also when read through the upper-case mapping.
    EXPECT_TRUE(util::isContractionStarter('l'));
    EXPECT_EQ(util::contractionWeight(0x6C, 0xB7) == 0, false);
    EXPECT_EQ(util::collateIgnoringCase(u8(u8"l·"), u8(u8"L·")), 0);
    EXPECT_EQ(util::collateCaseSensitive(u8(u8"l·"), u8(u8"L·")), -1);
    EXPECT_FALSE(util::isContractionStarter('a'));
}

TEST(Collation, SingleCodePointsFollowPerlUnicodeCollate) {
    std::ifstream in(std::string(VELDRA_FIXTURES) + "/core/collation_order.txt");
    ASSERT_TRUE(in) << "missing collation_order.txt";
    std::vector<std::vector<std::string>> groups;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hex;
        groups.emplace_back();
        while (fields >> hex) {
            groups.back().push_back(util::utf8Encode(char32_t(std::stoul(hex, nullptr, 16))));
        }
    }
    ASSERT_GT(groups.size(), 4000u);
    int failures = 0;
    for (std::size_t i = 0; i < groups.size() && failures < 10; ++i) {
        for (std::size_t j = 1; j < groups[i].size(); ++j) {
            if (util::collateCaseSensitive(groups[i][0], groups[i][j]) != 0) {
                ADD_FAILURE() << "group " << i << " member " << j << " differs";
                ++failures;
            }
        }
        if (i + 1 < groups.size() && util::collateCaseSensitive(groups[i][0], groups[i + 1][0]) != -1) {
            ADD_FAILURE() << "group " << i << " does not sort before group " << i + 1;
            ++failures;
        }
    }
    // The digit one of every script shares a weight.
    EXPECT_EQ(util::collationWeight(0x31), util::collationWeight(0x0661));
    EXPECT_LT(util::collationWeight('9'), util::collationWeight('a'));
}

TEST(Collation, UnaccentStripsMarksAndKeepsTheRest) {
    EXPECT_EQ(util::unaccent(u8(u8"ÀÁÇ àéïõ")), "AAC aeio");
    EXPECT_EQ(util::unaccent("e\xCC\x81\xE1\xB7\x80x"), "ex");  // U+0301 and U+1DC0 dropped
    EXPECT_EQ(util::unaccent(u8(u8"Å")), "A");                  // angstrom sign
    EXPECT_EQ(util::unaccent(u8(u8"中文 ß")), u8(u8"中文 ß"));
    EXPECT_EQ(util::unaccent("\xE2\xAB\x9C"), "\xE2\xAB\x9D");  // U+2ADC loses its U+0338
    // Bytes of a cut sequence are copied unchanged.
    EXPECT_EQ(util::unaccent("a\xC3"), "a\xC3");
}

// Reading through the unaccent mapping in place must give what collating the
// unaccented copies gives, including marks before a contraction's follower,
// marks at the end, cut sequences and expanding upper-case mappings.
TEST(Collation, UnaccentedReadingMatchesCollatingUnaccentedCopies) {
    std::vector<std::string> texts = {
        "",
        "a",
        u8(u8"Ärztekammer Nürnberg"),
        u8(u8"Ärztekammer Nurnberg"),
        u8(u8"Straße"),
        u8(u8"STRASSE"),
        u8(u8"ǅemal"),
        u8(u8"ﬃ"),
        "e\xCC\x81\xE1\xB7\x80x",
        "e\xCC\x81",
        "l\xCC\x81\xC2\xB7",  // l, a combining acute, then the middle dot of the contraction
        u8(u8"l·"),
        u8(u8"L·a"),
        "\xE0\xB9\x80\xE0\xB8\x81",          // Thai contraction
        "\xE0\xB9\x80\xCC\x81\xE0\xB8\x81",  // with a mark between starter and follower
        "\xE2\xAB\x9C",
        "a\xC3",
        u8(u8"Å"),
        u8(u8"中文 ß"),
        u8(u8"Łódź"),
        "Lodz",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const std::string& a = texts[i];
            const std::string& b = texts[j];
            const std::string plainA = util::unaccent(a);
            const std::string plainB = util::unaccent(b);
            EXPECT_EQ(util::collateUnaccented(a, b, true), util::collateCaseSensitive(plainA, plainB)) << i << " " << j;
            EXPECT_EQ(util::collateUnaccented(a, b, false), util::collateIgnoringCase(plainA, plainB)) << i << " " << j;
        }
    }
}

// The same code points spelled with other bytes: the first one in a four-byte (overlong) form,
// which the reader decodes to the same value. Such a text shares no leading bytes with another.
std::string withFirstCodePointOverlong(const std::string& text) {
    const char* pos = text.data();
    const char32_t c = util::utf8Decode(pos, text.data() + text.size());
    std::string out = {char(0xF0 | ((c >> 18) & 0x07)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                       char(0x80 | (c & 0x3F))};
    out.append(pos, text.data() + text.size());
    return out;
}

// Texts with a common lead compare as if each were read from its start: the lead may end in a
// contraction starter, a letter that maps to one, a mark that unaccent drops, an expansion, a
// code point 0 in either spelling or a cut sequence.
TEST(Collation, CommonLeadsCompareAsTheWholeTexts) {
    const std::vector<std::string> leads = {
        "",
        u8(u8"Ärztekammer N"),
        "l",
        "L",
        "xl",
        u8(u8"ﬂ"),       // upper case FL, ending in a starter
        u8(u8"Ĺ"),       // unaccented to the starter L
        "L\xCC\x81",     // L and a combining acute
        "\xE0\xB9\x80",  // a Thai prevowel, a starter
        u8(u8"北京市朝阳区建国"),
        u8(u8"서울특별시 중구 세종"),
        std::string("a\0b", 3),  // code point 0 ends the comparison
        "a\xC0\x80"
        "b",  // so does its overlong spelling
        "e\xCC\x81",
        u8(u8"Straße "),
    };
    const std::vector<std::string> tails = {
        "",
        u8(u8"·"),
        "x",
        "X",
        "\xE0\xB8\x81",
        "\xCC\x81\xC2\xB7",
        u8(u8"ürnberg"),
        u8(u8"urnberg"),
        u8(u8"门"),
        u8(u8"路"),
        "SS",
        u8(u8"ß"),
        std::string("\0z", 2),
        "\xC3",
        "\xE4"
        "a",
        u8(u8"É"),
    };
    const DefaultCollator collators[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& lead : leads) {
        for (const auto& x : tails) {
            for (const auto& y : tails) {
                const std::string a = lead + x;
                const std::string b = lead + y;
                if (b.empty()) {
                    continue;
                }
                const std::string spelledOtherwise = withFirstCodePointOverlong(b);
                for (const auto& collator : collators) {
                    EXPECT_EQ(collator.compare(a, b), collator.compare(a, spelledOtherwise))
                        << collator.caseSensitive() << collator.diacriticSensitive() << " '" << a << "' vs '" << b
                        << "'";
                }
            }
        }
    }
}

TEST(Collation, UpperCaseMappingIsFull) {
    EXPECT_EQ(util::upperCaseMapping(U'a'), "A");
    EXPECT_EQ(util::upperCaseMapping(0xDF), "SS");
    EXPECT_EQ(util::upperCaseMapping(0xFB03), "FFI");
    EXPECT_EQ(util::upperCaseMapping(U'A'), "");
    EXPECT_EQ(util::upperCaseMapping(0x4E2D), "");
}

TEST(Utf8, EncodesEachLength) {
    struct Case {
        char32_t cp;
        std::string bytes;
    } cases[] = {{0x41, "A"},
                 {0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0xFFFF, "\xEF\xBF\xBF"},
                 {0x10000, "\xF0\x90\x80\x80"},
                 {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(util::utf8Encode(c.cp), c.bytes);
        const char* pos = c.bytes.data();
        EXPECT_EQ(util::utf8Decode(pos, c.bytes.data() + c.bytes.size()), c.cp);
        EXPECT_EQ(pos, c.bytes.data() + c.bytes.size());
    }
}

TEST(Utf8, TruncatedSequenceNeverReadsPastTheEnd) {
    // Exactly sized heap copies, so a sanitizer build catches any read past the end.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xE4\xB8", "a\uFFFD"}, {"\xF0\x9F\x98", "\uFFFD"}, {"\xC3", "\uFFFD"}, {"x\xF0", "x\uFFFD"}};
    for (const auto& [text, replaced] : cases) {
        auto buffer = std::make_unique<char[]>(text.size());
        std::memcpy(buffer.get(), text.data(), text.size());
        const char* pos = buffer.get();
        const char* end = pos + text.size();
        char32_t last = 0;
        while (pos < end) {
            last = util::utf8Decode(pos, end);
        }
        EXPECT_EQ(last, 0xFFFDu);
        EXPECT_EQ(pos, end);
        EXPECT_EQ(util::utf8Decode(pos, end), 0u);  // at the end: 0, position kept
        EXPECT_EQ(pos, end);
        // The collator reads the same way.
        const std::string_view view(buffer.get(), text.size());
        EXPECT_EQ(util::collateCaseSensitive(view, view), 0);
        EXPECT_EQ(util::collateCaseSensitive(view, replaced), 0);
        EXPECT_EQ(util::collateIgnoringCase(view, replaced + "z"), -1);
        EXPECT_EQ(DefaultCollator(false, false).compare(view, view), 0);
    }
}
