/*
 * Tests the way from sectioned text to placed glyphs: choosing line breaks, laying out and
 * justifying lines, anchoring the block, and then placing icons and stretching them around the
 * text. A small font with round advances feeds both the glyph metrics and the atlas positions, so
 * the expected coordinates can be worked out by hand. The Shaper struct holds the settings for a
 * call, and the tests change just the ones they need. One case guards the running time of line
 * breaking on a very long label.
 */
#include "support/instrumented_time.hpp"

#include <vdr/text/line_breaking.hpp>
#include <vdr/text/sectioned_text.hpp>
#include <vdr/text/shaped_icon.hpp>
#include <vdr/text/shaping.hpp>
#include <vdr/util/bidi.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace vdr;
using style::IconTextFitType;
using style::SymbolAnchorType;
using style::TextJustifyType;

namespace {

const FontStack regular{"Test Regular"};
const FontStack face{"Face"};

// Glyphs of one font stack with the given advances; every glyph gets an atlas position.
struct Font {
    GlyphsByFont glyphs;
    GlyphAtlasPositions positions;

    // Fills both tables under the same hash and id. The atlas x is the low byte of the id, which
    // lets a test tell whose rectangle it got. A width of 0 gives a rectangle of width 0, as for a
    // space. Adding an id again replaces its glyph.
    void add(const FontStack& stack, GlyphId id, std::uint32_t advance, std::uint32_t width = 8) {
        auto glyph = std::make_shared<Glyph>();
        glyph->id = id;
        glyph->metrics = {width, 10, 1, -6, advance};
        glyphs[hashFontStack(stack)][id] = glyph;
        positions[hashFontStack(stack)][id] = {std::uint16_t(id & 0xFF), 0, std::uint16_t(width ? width + 6 : 0), 16,
                                               glyph->metrics};
    }
};

Font latin() {
    Font font;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        font.add(regular, c, 10);
    font.add(regular, u' ', 5, 0);
    // This must follow the loop, which gives z an advance of 10. From here on z has no advance and
    // stands in for a combining mark.
    font.add(regular, u'z', 0);
    for (char16_t c : std::u16string(u"\u4E2D\u6587"))
        font.add(regular, c, 24, 20);
    return font;
}

SectionedText plain(const std::u16string& text, const FontStack& stack = regular) {
    SectionedText result;
    result.addTextSection(text, 1.0, stack, 0, true);
    return result;
}

// The defaults lay out one horizontal line, centred on the origin. A maxWidth of 0 turns wrapping
// off.
struct Shaper {
    Font font = latin();
    ImagePositions images;
    DefaultBiDi bidi;
    float maxWidth = 0;
    float lineHeight = 24;
    SymbolAnchorType anchor = SymbolAnchorType::Center;
    TextJustifyType justify = TextJustifyType::Center;
    float spacing = 0;
    std::array<float, 2> translate{0, 0};
    WritingMode mode = WritingMode::Horizontal;
    bool allowVertical = false;

    ShapedText operator()(const SectionedText& text) const {
        return shapeText(text, maxWidth, lineHeight, anchor, justify, spacing, translate, mode, bidi, font.glyphs,
                         font.positions, images, 24, 24, allowVertical);
    }
};

// Glyphs of a font face carry their type above the low 16 bits. Masking it off gives back the
// character, so X from a face reads as a plain X.
std::u16string lineText(const ShapedLine& line) {
    std::u16string text;
    for (const auto& glyph : line.glyphs)
        text.push_back(char16_t(glyph.glyph & 0xFFFF));
    return text;
}

// Width and height are in image pixels without the padding of one pixel per side. The size on the
// label is these divided by the pixel ratio.
ImagePosition imageOf(std::uint16_t width, std::uint16_t height, float pixelRatio = 1) {
    ImagePosition position;
    position.paddedX = 3;
    position.paddedY = 4;
    position.paddedWidth = std::uint16_t(width + 2);
    position.paddedHeight = std::uint16_t(height + 2);
    position.pixelRatio = pixelRatio;
    return position;
}

}  // namespace

TEST(Shaping, AnchorTables) {
    // The two numbers are the share of the box that lies left of and above the anchor point: 0 for
    // left or top, 1 for right or bottom. The last row has a value outside the enum, which must
    // fall back to the centre.
    struct Case {
        SymbolAnchorType anchor;
        float h, v;
        TextJustifyType justify;
    } cases[] = {
        {SymbolAnchorType::Center, 0.5f, 0.5f, TextJustifyType::Center},
        {SymbolAnchorType::Left, 0, 0.5f, TextJustifyType::Left},
        {SymbolAnchorType::Right, 1, 0.5f, TextJustifyType::Right},
        {SymbolAnchorType::Top, 0.5f, 0, TextJustifyType::Center},
        {SymbolAnchorType::Bottom, 0.5f, 1, TextJustifyType::Center},
        {SymbolAnchorType::TopLeft, 0, 0, TextJustifyType::Left},
        {SymbolAnchorType::TopRight, 1, 0, TextJustifyType::Right},
        {SymbolAnchorType::BottomLeft, 0, 1, TextJustifyType::Left},
        {SymbolAnchorType::BottomRight, 1, 1, TextJustifyType::Right},
        {SymbolAnchorType(42), 0.5f, 0.5f, TextJustifyType::Center},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchorFractions(c.anchor), std::make_pair(c.h, c.v)) << int(c.anchor);
        EXPECT_EQ(justifyForAnchor(c.anchor), c.justify) << int(c.anchor);
    }
}

TEST(Shaping, EmptyTextIsABoxAtTheTranslatePoint) {
    Shaper shaper;
    shaper.translate = {3, -4};
    // Without text the box has no size but still sits at the translate point, so its edges
    // coincide in pairs.
    const ShapedText shaped = shaper(SectionedText());
    EXPECT_TRUE(shaped.lines.empty());
    EXPECT_EQ(shaped.left, 3);
    EXPECT_EQ(shaped.right, 3);
    EXPECT_EQ(shaped.top, -4);
    EXPECT_EQ(shaped.bottom, -4);
}

TEST(Shaping, OneCenteredLine) {
    Shaper shaper;
    const ShapedText shaped = shaper(plain(u"ab"));
    ASSERT_EQ(shaped.lines.size(), 1u);
    const auto& glyphs = shaped.lines[0].glyphs;
    ASSERT_EQ(glyphs.size(), 2u);
    // Two advances of 10 make a line of 20, centred from -10 to 10. The height of the box is the
    // line height of 24, not that of the glyphs.
    EXPECT_FLOAT_EQ(glyphs[0].x, -10);
    EXPECT_FLOAT_EQ(glyphs[1].x, 0);
    EXPECT_FLOAT_EQ(glyphs[0].y, -17);
    EXPECT_EQ(glyphs[1].rect, (AtlasRect{'b', 0, 14, 16}));
    EXPECT_EQ(glyphs[1].fontStackHash, hashFontStack(regular));
    EXPECT_FLOAT_EQ(shaped.left, -10);
    EXPECT_FLOAT_EQ(shaped.right, 10);
    EXPECT_FLOAT_EQ(shaped.top, -12);
    EXPECT_FLOAT_EQ(shaped.bottom, 12);
    EXPECT_FALSE(shaped.verticalizable);
}

TEST(LineBreaking, BalancesLinesAndHonoursForcedBreaks) {
    const Font font = latin();
    // The break indexes are the ends of the lines, so the last is the text length; an empty set
    // means no wrapping was needed. For "aaa bbb ccc ddd" the width is 12 × 10 + 3 × 5 = 135,
    // which needs two lines at 100 and aims at 67.5 for each, so the break falls after the second
    // word. The font has no "(", which therefore adds no width.
    struct Case {
        std::u16string text;
        float maxWidth;
        std::set<std::size_t> breaks;
    } cases[] = {
        {u"aaaa bbbb", 0, {}},
        {u"", 50, {}},
        // A single word wider than the max width has no candidate.
        {u"aaaaaaaaaaaa", 50, {12}},
        {u"aaaa bbbb", 50, {5, 9}},
        // Balanced rather than greedy (greedy would fill the first line with three words).
        {u"aaa bbb ccc ddd", 100, {8, 15}},
        // A line feed breaks even a short line.
        {u"ab\ncd", 1000, {3, 5}},
        // A break after "(" costs more than the one before it at the same x.
        {u"aaaa (bbbb", 50, {5, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseLineBreaks(plain(c.text), 0, c.maxWidth, font.glyphs, {}, 24), c.breaks)
            << std::string(c.text.begin(), c.text.end());
    }
}

// Far wider letter spacings or far narrower max widths than any label needs
// ask for more lines than an int counts: every word still gets a line of its own.
TEST(LineBreaking, LineCountsPastTheIntRangeBreakAtEveryWord) {
    const Font font = latin();
    struct Case {
        float spacing;
        float maxWidth;
    } cases[] = {{1e30f, 50}, {0, 1e-30f}};
    // The text is 40 + 5 + 40 + 5 + 20 = 110 wide, and divided by 1e-30 that is far above the int
    // range. Converting such a float to int is undefined in C++, so the line count has to be
    // limited first.
    for (const auto& c : cases) {
        EXPECT_EQ(chooseLineBreaks(plain(u"aaaa bbbb cc"), c.spacing, c.maxWidth, font.glyphs, {}, 24),
                  (std::set<std::size_t>{5, 10, 12}))
            << c.spacing << " " << c.maxWidth;
    }
}

// A label of 60,000 words (outside input may hold megabytes of text) is broken
// in time proportional to its length, not its square, into balanced lines.
TEST(LineBreaking, AHugeLabelIsBrokenInLinearTimeIntoBalancedLines) {
    const Font font = latin();
    std::u16string text;
    for (int i = 0; i < 60000; ++i) {
        if (i)
            text += u' ';
        // Words have 3 to 7 letters, 5 on average. The letters run from a to t, which keeps out z
        // with its zero advance.
        text += std::u16string(std::size_t(3 + i % 5), char16_t(u'a' + i % 20));
    }
    const auto started = std::chrono::steady_clock::now();
    // The total width is about 60,000 × 55 = 3.3 million, so a target of 300 gives around 11,000
    // lines. Comparing each possible break with those before it would take over a billion steps
    // and miss the time limit.
    const std::set<std::size_t> breaks = chooseLineBreaks(plain(text), 0, 300, font.glyphs, {}, 24);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1) * vdr::test::instrumentedSlowdown);
    ASSERT_GT(breaks.size(), 9000u);
    EXPECT_EQ(*breaks.rbegin(), text.size());
    // Every line is about as wide as the others (letters are 10 wide, spaces 5;
    // a line counts the space it ends with).
    std::size_t from = 0;
    for (const std::size_t to : breaks) {
        float width = 0;
        for (std::size_t i = from; i < to; ++i)
            width += text[i] == u' ' ? 5 : 10;
        // A break can only fall between words, which are up to 75 wide with their space, so lines
        // scatter around 300. The bounds leave room for that but catch a line that was left nearly
        // empty or filled twice.
        ASSERT_GT(width, 150) << from;
        ASSERT_LT(width, 400) << from;
        from = to;
    }
}

TEST(LineBreaking, ZeroWidthSpacesWinOverIdeographicBreaks) {
    const Font font = latin();
    // Without U+200B the balanced ideographic break wins.
    EXPECT_EQ(chooseLineBreaks(plain(u"\u4E2D\u6587\u4E2D\u6587\u4E2D\u6587"), 0, 100, font.glyphs, {}, 24),
              (std::set<std::size_t>{3, 6}));
    // With it, ideographic breaks cost 150 more: the zero-width space wins though less balanced.
    EXPECT_EQ(chooseLineBreaks(plain(u"\u4E2D\u6587\u200B\u4E2D\u6587\u4E2D\u6587"), 0, 100, font.glyphs, {}, 24),
              (std::set<std::size_t>{3, 7}));
}

TEST(Shaping, BreaksLinesAndTrimsTheirEnds) {
    Shaper shaper;
    shaper.maxWidth = 50;
    const ShapedText shaped = shaper(plain(u"aaaa bbbb"));
    // The break lies after the space, at index 5, so the first line ends in a space until it is
    // trimmed.
    ASSERT_EQ(shaped.lines.size(), 2u);
    EXPECT_EQ(lineText(shaped.lines[0]), u"aaaa");
    EXPECT_EQ(lineText(shaped.lines[1]), u"bbbb");
    // Two lines of the plain line height: shifted by (0.5 - 0.5 × 2) × 24.
    EXPECT_FLOAT_EQ(shaped.lines[0].glyphs[0].y, -17 - 12);
    EXPECT_FLOAT_EQ(shaped.lines[1].glyphs[0].y, -17 + 24 - 12);
    EXPECT_FLOAT_EQ(shaped.bottom - shaped.top, 48);
}

TEST(Shaping, TwoLinesAnchoredAtTheTop) {
    Shaper shaper;
    shaper.maxWidth = 1000;
    shaper.anchor = SymbolAnchorType::Top;
    const ShapedText shaped = shaper(plain(u"ab\ncd"));
    ASSERT_EQ(shaped.lines.size(), 2u);
    // By the same formula the top anchor shifts by (0.5 - 0 × 2) × 24 = 12, whatever the number of
    // lines. The block then starts at 0 and grows downwards.
    EXPECT_FLOAT_EQ(shaped.lines[0].glyphs[0].y, -17 + 12);
    EXPECT_FLOAT_EQ(shaped.lines[1].glyphs[0].y, -17 + 24 + 12);
    EXPECT_FLOAT_EQ(shaped.top, 0);
    EXPECT_FLOAT_EQ(shaped.bottom, 48);
}

TEST(Shaping, JustificationAlignsLineEnds) {
    Shaper shaper;
    shaper.maxWidth = 1000;
    // The right end of a line is the x of its last glyph plus that glyph's scaled advance, so a
    // line must not be empty here.
    auto ends = [](const ShapedLine& line) {
        const auto& last = line.glyphs.back();
        return last.x + last.scale * float(last.metrics.advance);
    };
    auto starts = [](const ShapedLine& line) { return line.glyphs.front().x; };

    shaper.justify = TextJustifyType::Right;
    ShapedText shaped = shaper(plain(u"aaaa\nbb"));
    ASSERT_EQ(shaped.lines.size(), 2u);
    EXPECT_FLOAT_EQ(ends(shaped.lines[0]), ends(shaped.lines[1]));
    EXPECT_FLOAT_EQ(ends(shaped.lines[0]), shaped.right);

    shaper.justify = TextJustifyType::Left;
    shaped = shaper(plain(u"aaaa\nbb"));
    EXPECT_FLOAT_EQ(starts(shaped.lines[0]), starts(shaped.lines[1]));
    EXPECT_FLOAT_EQ(starts(shaped.lines[0]), shaped.left);

    shaper.justify = TextJustifyType::Auto;
    shaped = shaper(plain(u"aaaa\nbb"));
    // Equal sums of start and end mean equal midpoints, so the lines are centred on each other
    // whatever their widths.
    EXPECT_FLOAT_EQ(starts(shaped.lines[0]) + ends(shaped.lines[0]), starts(shaped.lines[1]) + ends(shaped.lines[1]));
}

TEST(Shaping, BottomRightAnchorPutsTheBoxCornerOnTheTranslatePoint) {
    Shaper shaper;
    shaper.anchor = SymbolAnchorType::BottomRight;
    shaper.translate = {5, 7};
    const ShapedText shaped = shaper(plain(u"abc"));
    EXPECT_FLOAT_EQ(shaped.right, 5);
    EXPECT_FLOAT_EQ(shaped.bottom, 7);
    // Three letters are 30 wide, so the left edge is 5 - 30 = -25, and the top is 7 - 24 = -17.
    EXPECT_FLOAT_EQ(shaped.left, -25);
    EXPECT_FLOAT_EQ(shaped.top, -17);
}

TEST(Shaping, ATallImageRaisesItsLine) {
    Shaper shaper;
    shaper.images["tall"] = imageOf(30, 40);
    SectionedText text = plain(u"ab");
    text.addImageSection("tall");
    text.addImageSection("missing");
    const ShapedText shaped = shaper(text);
    ASSERT_EQ(shaped.lines.size(), 1u);
    EXPECT_TRUE(shaped.hasImages);
    const auto& line = shaped.lines[0];
    // The unknown image has a code unit in the text but yields no glyph, which leaves two letters
    // and one image.
    ASSERT_EQ(line.glyphs.size(), 3u);
    EXPECT_FLOAT_EQ(line.lineOffset, 16);
    const ShapedGlyph& image = line.glyphs[2];
    EXPECT_EQ(image.imageID, "tall");
    // The metrics use the size without padding, so the advance is 30. The atlas rectangle keeps
    // the padding and measures 32 by 42.
    EXPECT_EQ(image.metrics, (GlyphMetrics{30, 40, 1, -3, 30}));
    EXPECT_EQ(image.rect, (AtlasRect{3, 4, 32, 42}));
    // The line is 24 + 16 high; the text glyphs moved down by the offset.
    EXPECT_FLOAT_EQ(shaped.bottom - shaped.top, 40);
    EXPECT_FLOAT_EQ(line.glyphs[0].y - image.y, 40 - 24);
}

TEST(Shaping, ZeroAdvanceGlyphsSitAtThePreviousEnd) {
    Shaper shaper;
    shaper.spacing = 2;
    shaper.justify = TextJustifyType::Left;
    shaper.anchor = SymbolAnchorType::Left;
    const ShapedText shaped = shaper(plain(u"azb"));
    const auto& glyphs = shaped.lines.at(0).glyphs;
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_FLOAT_EQ(glyphs[0].x, 0);
    // After the first letter the pen stands at 10 + 2 = 12. The mark goes back by the spacing to
    // 10, so that it touches the letter, and leaves the pen where it was for the next one.
    EXPECT_FLOAT_EQ(glyphs[1].x, 10);
    EXPECT_FLOAT_EQ(glyphs[2].x, 12);
    // The spacing after the last glyph does not count: 12 + 10 = 22, not 24.
    EXPECT_FLOAT_EQ(shaped.right - shaped.left, 22);
}

TEST(Shaping, VerticalWriting) {
    Shaper shaper;
    shaper.mode = WritingMode::Vertical;
    shaper.justify = TextJustifyType::Left;
    shaper.anchor = SymbolAnchorType::Left;
    shaper.spacing = 1;
    shaper.allowVertical = true;
    ShapedText shaped = shaper(plain(u"\u4E2D a\u6587"));
    auto glyphs = shaped.lines.at(0).glyphs;
    ASSERT_EQ(glyphs.size(), 4u);
    // Ideographs and letters stand upright and take one em; the space stays horizontal.
    EXPECT_TRUE(glyphs[0].vertical);
    EXPECT_FALSE(glyphs[1].vertical);
    EXPECT_TRUE(glyphs[2].vertical);
    // With a spacing of 1 the ideograph takes 24 + 1 = 25 and the space 5 + 1 = 6. The upright
    // letter takes a full em instead of its own 10, so the last glyph starts at 31 + 25 = 56.
    EXPECT_FLOAT_EQ(glyphs[1].x, 25);
    EXPECT_FLOAT_EQ(glyphs[2].x, 31);
    EXPECT_FLOAT_EQ(glyphs[3].x, 56);
    EXPECT_TRUE(shaped.verticalizable);
    EXPECT_EQ(shaped.writingMode, WritingMode::Vertical);

    // Without vertical placement only upright forms turn: the letter stays horizontal.
    shaper.allowVertical = false;
    shaped = shaper(plain(u"\u4E2D a\u6587"));
    glyphs = shaped.lines.at(0).glyphs;
    EXPECT_TRUE(glyphs[0].vertical);
    EXPECT_FALSE(glyphs[1].vertical);
    EXPECT_FALSE(glyphs[2].vertical);
    // The letter now takes its own advance of 10 plus the spacing, 11 in place of 25.
    EXPECT_FLOAT_EQ(glyphs[3].x, 25 + 6 + 11);
}

TEST(Shaping, FaceRunsJoinTheLineAroundThem) {
    Shaper shaper;
    shaper.maxWidth = 1000;
    // Face glyphs are stored under an id with the glyph type in the upper bits. The type must
    // match the one given to the section, or the lookup finds nothing.
    for (char16_t c : std::u16string(u"XY"))
        shaper.font.add(face, (1u << 16) | c, 12);
    SectionedText text;
    text.addTextSection(u"ab\n", 1, regular, 0, true);
    text.addTextSection(u"XY", 1, face, 1, true);
    text.addTextSection(u"cd", 1, regular, 0, true);
    const ShapedText shaped = shaper(text);
    ASSERT_EQ(shaped.lines.size(), 2u);
    EXPECT_EQ(lineText(shaped.lines[0]), u"ab");
    // The line feed ends the first line and is trimmed from it. The change from face to plain text
    // causes no break of its own, and the glyphs still point to their own sections.
    EXPECT_EQ(lineText(shaped.lines[1]), u"XYcd");
    EXPECT_EQ(shaped.lines[1].glyphs[0].glyph, (1u << 16) | u'X');
    EXPECT_EQ(shaped.lines[1].glyphs[0].sectionIndex, 1u);
    EXPECT_EQ(shaped.lines[1].glyphs[2].sectionIndex, 2u);
}

TEST(Shaping, PreShapedPositionsApplyToTheirSection) {
    Shaper shaper;
    shaper.justify = TextJustifyType::Left;
    shaper.anchor = SymbolAnchorType::Left;
    for (char16_t c : std::u16string(u"XY"))
        shaper.font.add(face, (1u << 16) | c, 12);
    SectionedText text;
    text.addTextSection(u"a", 1, regular, 0, true);
    // An entry holds x, y and advance for one code unit, and they are scaled by 2 like the
    // section.
    text.addPositionedTextSection(u"XY", 2, face, 1, true, std::nullopt,
                                  std::make_shared<const PreShapedGlyphs>(PreShapedGlyphs{{1, 2, 7}, {0, 0, 9}}));
    const ShapedText shaped = shaper(text);
    const auto& glyphs = shaped.lines.at(0).glyphs;
    ASSERT_EQ(glyphs.size(), 3u);
    // x offset = scale × p.x, advance from the positions.
    EXPECT_FLOAT_EQ(glyphs[1].x, 10 + 2);
    // The second glyph starts at 10 + 2 × 7 = 24. With the font's own advance of 12 it would start
    // at 34, so the given advance replaces it.
    EXPECT_FLOAT_EQ(glyphs[2].x, 10 + 14);
    // The first glyph has a y of 2 and the second 0, which scaled by 2 leaves them 4 apart.
    EXPECT_FLOAT_EQ(glyphs[1].y - glyphs[2].y, 4);
}

TEST(ShapedIcon, PlacesAgainstTheAnchorWithContentPadding) {
    // At ratio 2 the 20 by 10 image is placed as 10 by 5, with its bottom-right corner on the
    // point (1, 2).
    ImagePosition image = imageOf(20, 10, 2);
    image.content = style::ImageContent{4, 2, 36, 18};
    const ShapedIcon icon = placeIcon(image, {1, 2}, SymbolAnchorType::BottomRight);
    EXPECT_FLOAT_EQ(icon.left, 1 - 10);
    EXPECT_FLOAT_EQ(icon.right, 1);
    EXPECT_FLOAT_EQ(icon.top, 2 - 5);
    EXPECT_FLOAT_EQ(icon.bottom, 2);
    // The paddings are the distances from the icon's edges to its content box, also divided by 2.
    // The content reaches past the image on the right and below, so there they are negative: 10 -
    // 18 = -8 and 5 - 9 = -4.
    EXPECT_FLOAT_EQ(icon.collisionPaddingTop, 1);
    EXPECT_FLOAT_EQ(icon.collisionPaddingRight, 10 - 18);
    EXPECT_FLOAT_EQ(icon.collisionPaddingBottom, 5 - 9);
    EXPECT_FLOAT_EQ(icon.collisionPaddingLeft, 2);
    const ShapedIcon plainIcon = placeIcon(imageOf(20, 10), {0, 0}, SymbolAnchorType::Center);
    EXPECT_FLOAT_EQ(plainIcon.left, -10);
    EXPECT_FLOAT_EQ(plainIcon.collisionPaddingTop, 0);
}

TEST(ShapedIcon, StretchesToTheText) {
    ShapedText text;
    text.left = -50;
    text.right = 50;
    text.top = -10;
    text.bottom = 10;
    struct Case {
        IconTextFitType fit;
        float width, height;
    } cases[] = {
        {IconTextFitType::Both, 108, 24},
        {IconTextFitType::Width, 108, 6},
        {IconTextFitType::Height, 16, 24},
        {IconTextFitType::None, 16, 6},
    };
    for (const auto& c : cases) {
        // Stretching changes the icon in place, so each case starts from a new one of 16 by 6.
        ShapedIcon icon = placeIcon(imageOf(16, 6), {0, 0}, SymbolAnchorType::Center);
        icon.stretchToText(text, c.fit, {2, 4, 2, 4}, {0, 0}, 1);
        // The text is 100 by 20 and the padding runs top, right, bottom, left. Both directions
        // give 100 + 4 + 4 = 108 by 20 + 2 + 2 = 24; a direction that is not fitted keeps the
        // icon's own size.
        EXPECT_FLOAT_EQ(icon.right - icon.left, c.width) << int(c.fit);
        EXPECT_FLOAT_EQ(icon.bottom - icon.top, c.height) << int(c.fit);
    }
    ShapedIcon icon = placeIcon(imageOf(16, 6), {0, 0}, SymbolAnchorType::Center);
    // The scale of 0.5 applies to the text box alone: its left edge goes from -50 to -25, then the
    // offset of 3 and the padding of 4 come in unscaled, giving -26.
    icon.stretchToText(text, IconTextFitType::Both, {2, 4, 2, 4}, {3, 1}, 0.5f);
    EXPECT_FLOAT_EQ(icon.left, -25 + 3 - 4);
    EXPECT_FLOAT_EQ(icon.top, -5 + 1 - 2);
}

TEST(ShapedIcon, ImageTextFitKeepsTheContentAspect) {
    ImagePosition image = imageOf(20, 20);
    image.content = style::ImageContent{0, 0, 20, 10};
    ShapedIcon icon = placeIcon(image, {0, 0}, SymbolAnchorType::Center);
    // No mode: unchanged.
    EXPECT_FLOAT_EQ(applyImageTextFit(icon).right, 10);

    icon.image.textFitWidth = style::TextFit::proportional;
    icon.image.textFitHeight = style::TextFit::proportional;
    // The content is twice as wide as high but the box is square, so the width grows to 20 × 2 =
    // 40 around the same centre, and the height stays at 20.
    ShapedIcon fitted = applyImageTextFit(icon);
    EXPECT_FLOAT_EQ(fitted.right - fitted.left, 40);
    EXPECT_FLOAT_EQ(fitted.left, -20);
    EXPECT_FLOAT_EQ(fitted.bottom - fitted.top, 20);

    // Proportional width, stretch-only height, content taller than the box: the height grows.
    icon.image.content = style::ImageContent{0, 0, 10, 20};
    icon.image.textFitHeight = style::TextFit::stretchOnly;
    // The fit returns a new icon and leaves its argument alone, so this case starts from 20 by 20
    // again. The content is half as wide as high, so a width of 20 needs a height of 40.
    fitted = applyImageTextFit(icon);
    EXPECT_FLOAT_EQ(fitted.bottom - fitted.top, 40);
    EXPECT_FLOAT_EQ(fitted.right - fitted.left, 20);
}
