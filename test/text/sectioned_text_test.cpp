/*
 * Exercises a label text built up from sections with their own font, scale and glyph type, and the
 * lookup that picks a glyph type for a character. The text and a parallel list of section indexes
 * must stay the same length, so the cases look at both after adding and trimming. They also cover
 * what depends on the sections: the largest scale, start indexes of positioned sections, the limit
 * on their number and the cached answer about vertical writing.
 */
#include <vdr/text/sectioned_text.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

using namespace vdr;

namespace {
const FontStack regular{"Test Regular"};
}  // namespace

TEST(SectionedText, SectionsIndexEveryCodeUnit) {
    SectionedText text;
    text.addTextSection(u"ab", 0.8, regular, 0, true);
    text.addTextSection(u"c", 1.5, {"Other"}, 2, false, Color{1, 0, 0, 1});
    ASSERT_EQ(text.rawText(), u"abc");
    EXPECT_EQ(text.sectionIndexes(), (std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_EQ(text.sectionAt(2).glyphType, 2);
    EXPECT_EQ(text.sectionAt(2).fontStackHash, hashFontStack({"Other"}));
    EXPECT_TRUE(text.sectionAt(2).textColor.has_value());
    EXPECT_FALSE(text.sectionAt(2).lastRun);
    EXPECT_TRUE(text.hasFaceSections());
    // The largest section scale counts, here 1.5 over 0.8; a text without sections gives 0.
    EXPECT_DOUBLE_EQ(text.maxScale(), 1.5);
    EXPECT_DOUBLE_EQ(SectionedText().maxScale(), 0);
    // The text has three code units, so index 3 is the first one past the end and must throw.
    EXPECT_THROW(text.sectionAt(3), std::out_of_range);
}

TEST(SectionedText, PositionedSectionsRememberWhereTheyStart) {
    SectionedText text;
    text.addTextSection(u"xy", 1, regular, 0, true);
    auto positions = std::make_shared<const PreShapedGlyphs>(PreShapedGlyphs{{1, 2, 3}, {4, 5, 6}});
    text.addPositionedTextSection(u"zw", 1, regular, 3, true, std::nullopt, positions);
    // The start is the text length before the section was added. Positions are looked up relative
    // to it.
    EXPECT_EQ(text.sections()[1].startIndex, 2);
    // This compares pointers, so the section must share the given positions and not hold a copy.
    EXPECT_EQ(text.sections()[1].positions, positions);
    EXPECT_TRUE(text.hasFaceSections());
}

TEST(SectionedText, ImagesTakePrivateUseCodePoints) {
    SectionedText text;
    text.addTextSection(u"a", 1, regular, 0, true);
    text.addImageSection("one");
    text.addImageSection("two");
    // The first image takes U+E000 and later ones count up, so an image fills one code unit of the
    // text and finds its section like any letter.
    ASSERT_EQ(text.rawText(), std::u16string(u"a\uE000\uE001"));
    EXPECT_EQ(text.sectionAt(1).imageID, "one");
    EXPECT_EQ(text.sectionAt(2).imageID, "two");
    EXPECT_TRUE(text.sectionAt(2).lastRun);
    EXPECT_DOUBLE_EQ(text.sectionAt(2).scale, 1.0);
    EXPECT_TRUE(text.sectionAt(2).fontStack.empty());
}

// Section indexes are bytes: the 257th section is refused instead of aliasing section 0.
TEST(SectionedText, RefusesSectionsBeyondTheIndexRange) {
    vdr::test::LogCapture log;
    SectionedText text;
    // 255 letters and one image make 256 sections, which uses up the byte indexes 0 to 255.
    for (int i = 0; i < 255; ++i) {
        text.addTextSection(u"a", 1, regular, 0, true);
    }
    text.addImageSection("last");
    ASSERT_EQ(text.sections().size(), 256u);
    EXPECT_EQ(text.sectionAt(255).imageID, "last");
    text.addTextSection(u"b", 2, regular, 0, true);
    text.addImageSection("refused");
    text.addPositionedTextSection(u"c", 2, regular, 1, true, std::nullopt, nullptr);
    EXPECT_EQ(text.sections().size(), 256u);
    EXPECT_EQ(text.length(), 256u);
    // The refused sections had scale 2 and one had glyph type 1. Neither may leave a trace in the
    // values derived from the sections.
    EXPECT_DOUBLE_EQ(text.maxScale(), 1.0);
    EXPECT_FALSE(text.hasFaceSections());
    EXPECT_TRUE(log.waitFor("Exceeded maximum number of sections in a label.", "WARNING"));
}

TEST(SectionedText, TrimsWhitespaceOfGlyphTypeZero) {
    struct Case {
        std::u16string text;
        std::uint16_t firstType;
        std::u16string expected;
    } cases[] = {
        {u"  ab  ", 0, u"ab"},
        {u"\t\n", 0, u""},
        {u" \r\v\fa\f", 0, u"a"},
        // A leading space of a face section stops the walk: nothing is trimmed at the front.
        {u" ab ", 2, u" ab"},
    };
    for (const auto& c : cases) {
        SectionedText text;
        // The first code unit gets a section of its own, so that its glyph type can differ from
        // that of the rest.
        text.addTextSection(c.text.substr(0, 1), 1, regular, c.firstType, true);
        text.addTextSection(c.text.substr(1), 1, regular, 0, true);
        text.trim();
        EXPECT_EQ(text.rawText(), c.expected);
        EXPECT_EQ(text.sectionIndexes().size(), c.expected.size());
        // A section stays even when trimming empties it, since removing it would shift the indexes
        // of the ones behind it.
        EXPECT_EQ(text.sections().size(), 2u);
    }
    // The letters keep their sections.
    SectionedText text;
    text.addTextSection(u"  a", 1, regular, 0, true);
    text.addTextSection(u"b  ", 1, regular, 0, true);
    text.trim();
    EXPECT_EQ(text.rawText(), u"ab");
    EXPECT_EQ(text.sectionIndexes(), (std::vector<std::uint8_t>{0, 1}));
    // A trailing face-type space stays, and so does what comes before it.
    SectionedText trailing;
    trailing.addTextSection(u"a ", 1, regular, 0, true);
    trailing.addTextSection(u" ", 1, regular, 4, true);
    trailing.addTextSection(u"  ", 1, regular, 0, true);
    trailing.trim();
    // The two spaces at the end go, then the walk back meets the space of type 4 and stops. That
    // keeps the space after the letter as well.
    EXPECT_EQ(trailing.rawText(), u"a  ");
}

TEST(SectionedText, TrimShiftsStartIndexes) {
    SectionedText text;
    auto positions = std::make_shared<const PreShapedGlyphs>(PreShapedGlyphs{{0, 0, 1}});
    text.addTextSection(u"   ", 1, regular, 0, true);
    text.addPositionedTextSection(u"x", 1, regular, 0, true, std::nullopt, positions);
    text.trim();
    EXPECT_EQ(text.rawText(), u"x");
    // The section started at 3, and three spaces are cut from the front. With the old start its
    // positions would no longer line up with its text.
    EXPECT_EQ(text.sections()[1].startIndex, 0);
}

TEST(SectionedText, VerticalWritingIsCachedUntilASectionIsAdded) {
    SectionedText text;
    text.addTextSection(u"Latin", 1, regular, 0, true);
    // This call stores the answer false, so the next check fails unless adding a section clears
    // it.
    EXPECT_FALSE(text.allowsVerticalWritingMode());
    text.addTextSection(u"\u4E2D", 1, regular, 0, true);
    EXPECT_TRUE(text.allowsVerticalWritingMode());

    // An ideograph of a face section does not count.
    SectionedText face;
    face.addTextSection(u"\u4E2D", 1, regular, 1, true);
    EXPECT_FALSE(face.allowsVerticalWritingMode());
}

TEST(SectionedText, VerticalizesPunctuationOutsideFaceSections) {
    SectionedText text;
    text.addTextSection(u"\u4E2D\uFF08", 1, regular, 0, true);
    text.addTextSection(u"\uFF08", 1, regular, 3, true);
    text.verticalizePunctuation();
    // The bracket of the plain section is replaced by another character, while the same one in the
    // face section must stay as it is.
    EXPECT_NE(text.rawText()[1], u'\uFF08');
    EXPECT_EQ(text.rawText()[2], u'\uFF08');
}

TEST(GlyphTypeOf, TakesTheFirstFontOfTheStackWithACoveringFace) {
    // The faces are listed in the opposite order to the stack, which shows that the stack decides.
    auto faces = std::make_shared<const FontFaces>(FontFaces{
        {2, "Second", "u2", {{0x41, 0x5A}}},
        {5, "First", "u5", {{0x100, 0x1FF}, {0x41, 0x41}}},
    });
    const FontStack stack{"First", "Second"};
    // The first font covers U+0100 to U+01FF and the letter A, so B falls through to the second
    // font with type 2.
    EXPECT_EQ(glyphTypeOf(u'B', stack, faces, 0), 2);
    EXPECT_EQ(glyphTypeOf(u'A', stack, faces, 0), 5);
    // No range covers this letter, and the previous type of 7 is not carried over.
    EXPECT_EQ(glyphTypeOf(u'a', stack, faces, 7), 0);
    // A variation selector keeps the type of the character before it, even though no face covers
    // the selector, so the pair stays in one run.
    EXPECT_EQ(glyphTypeOf(u'\uFE00', stack, faces, 2), 2);
    EXPECT_EQ(glyphTypeOf(u'B', stack, nullptr, 0), 0);
    EXPECT_EQ(glyphTypeOf(u'B', {"Unknown"}, faces, 0), 0);
}
