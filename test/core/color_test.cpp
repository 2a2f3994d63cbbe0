/*
 * Checks how CSS colour text becomes channel values and how those are written back. The first
 * tests feed text to parseCssColor and its number readers, which yield 0 to 255 channels with an
 * unmultiplied alpha, or nothing for refused text. One of them switches the process-wide numeric
 * locale and must put it back for the tests that follow. Another takes Qt's named colours as an
 * independent reference. The last two cover Color, which holds floats already multiplied by alpha
 * and divides by it again on output.
 */
#include <vdr/util/color.hpp>

#include <gtest/gtest.h>
#include <QColor>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

using namespace vdr;

namespace {
// An empty expected value means that the parser must refuse the text.
struct ParseCase {
    const char* text;
    std::optional<CssColor> expected;
};

// Gives both sides of a comparison a readable form, so a mismatch prints channels and a refused
// colour compares as "none". Alpha is compared as printed, to six decimals.
std::string describe(const std::optional<CssColor>& c) {
    if (!c) {
        return "none";
    }
    return std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) + "," + std::to_string(c->a);
}
}  // namespace

TEST(CssColor, ParsesTheFormsOfTheGrammar) {
    // Numbers clamp and drop their fraction (300 to 255, 12.9 to 12), while percentages round: 50%
    // is 127.5, so 128. In "#12zz56" reading stops at the first z, and 0x12 = 18 lands in the
    // lowest byte, blue. A lightness of 50 without its percent sign clamps to 1, hence white.
    const ParseCase cases[] = {
        // Names: case and spaces do not matter; Level 4 names are unknown.
        {"red", CssColor{255, 0, 0, 1}},
        {"RED", CssColor{255, 0, 0, 1}},
        {"r e d", CssColor{255, 0, 0, 1}},
        {"transparent", CssColor{0, 0, 0, 0}},
        {"rebeccapurple", std::nullopt},
        {"\tred", std::nullopt},
        {"", std::nullopt},
        // Hexadecimal.
        {"#abc", CssColor{0xaa, 0xbb, 0xcc, 1}},
        {"#aabbcc", CssColor{0xaa, 0xbb, 0xcc, 1}},
        {"#ABCDEF", CssColor{0xab, 0xcd, 0xef, 1}},
        {"#12345", std::nullopt},
        {"#1234", std::nullopt},
        {"#12345678", std::nullopt},
        {"#12zz56", CssColor{0, 0, 18, 1}},
        {"#-00001", std::nullopt},
        {"#", std::nullopt},
        // rgb and rgba.
        {"rgb(255,0,0)", CssColor{255, 0, 0, 1}},
        {"rgb( 255 , 0 , 0 )", CssColor{255, 0, 0, 1}},
        {"rgb(300,-5,12.9)", CssColor{255, 0, 12, 1}},
        {"rgb(100%,50%,0%)", CssColor{255, 128, 0, 1}},
        {"rgb(-10%,200%,abc)", CssColor{0, 255, 0, 1}},
        {"rgb(1,2,3,)", CssColor{1, 2, 3, 1}},
        {"rgb(1,,3)", CssColor{1, 0, 3, 1}},
        {"rgb(1,2)", std::nullopt},
        {"rgba(1,2,3)", std::nullopt},
        {"rgb(1,2,3)x", std::nullopt},
        {"rgb(1,2,3", std::nullopt},
        {"rgb(1,2,3))", std::nullopt},
        {"rgb()", std::nullopt},
        {"rgb 1,2,3", std::nullopt},
        {"cmyk(1,2,3)", std::nullopt},
        {"rgba(0,0,0,2)", CssColor{0, 0, 0, 1}},
        {"rgba(0,0,0,50%)", CssColor{0, 0, 0, 0.5f}},
        {"rgba(0,0,0,-1)", CssColor{0, 0, 0, 0}},
        {"RGBA(10,20,30,0.25)", CssColor{10, 20, 30, 0.25f}},
        // hsl and hsla.
        {"hsl(0,100%,50%)", CssColor{255, 0, 0, 1}},
        {"hsl(120,100%,50%)", CssColor{0, 255, 0, 1}},
        {"hsl(480,100%,50%)", CssColor{0, 255, 0, 1}},
        {"hsl(-120,100%,50%)", CssColor{0, 0, 255, 1}},
        {"hsl(240,100%,50%)", CssColor{0, 0, 255, 1}},
        {"hsl(30,100%,25%)", CssColor{128, 64, 0, 1}},
        {"hsl(0,0%,50%)", CssColor{128, 128, 128, 1}},
        {"hsl(120deg,1,0.5)", CssColor{0, 255, 0, 1}},
        {"hsl(0,100%,50)", CssColor{255, 255, 255, 1}},
        {"hsla(0,100%,50%,0.5)", CssColor{255, 0, 0, 0.5f}},
        {"hsla(0,100%,50%)", std::nullopt},
        {"hsl(0,100%,50%,1)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parseCssColor(c.text)), describe(c.expected)) << c.text;
    }
}

TEST(CssColor, NumberReadersFollowTheCLibrary) {
    EXPECT_EQ(parseCssInt("12.9"), 12);
    EXPECT_EQ(parseCssInt("abc"), 0);
    // Too large for any integer type here, yet it must end at the upper bound instead of wrapping
    // round.
    EXPECT_EQ(parseCssInt("99999999999999999999"), 255);
    EXPECT_EQ(parseCssInt("50%"), 128);
    EXPECT_EQ(parseCssInt("%"), 0);
    EXPECT_FLOAT_EQ(parseCssFloat("0.25"), 0.25f);
    EXPECT_FLOAT_EQ(parseCssFloat("25%"), 0.25f);
    EXPECT_FLOAT_EQ(parseCssFloat("7"), 1.0f);
    EXPECT_FLOAT_EQ(parseCssFloat("-7"), 0.0f);
    EXPECT_FLOAT_EQ(cssHueToRgb(0, 1, -0.5f), 1.0f);  // wraps to 0.5: m2
    EXPECT_FLOAT_EQ(cssHueToRgb(0, 1, 1.5f), 1.0f);
    // 0.9 lies past two thirds of the turn, where the channel takes the first argument, m1.
    EXPECT_FLOAT_EQ(cssHueToRgb(0, 1, 0.9f), 0.0f);
}

TEST(CssColor, DecimalPointDoesNotFollowTheProcessLocale) {
    // A decimal-comma locale; scripts/install-deps.sh generates it.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale changes nothing, so skipping here needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    EXPECT_EQ(std::strtof("0,5", nullptr), 0.5f);  // the locale is in force
    // A reader that followed the locale would stop at the point and give alpha 0.
    const auto color = parseCssColor("rgba(0,0,0,0.5)");
    const auto hsl = parseCssColor("hsl(0,100%,50.0%)");
    // Restored before the assertions: a failing ASSERT_TRUE returns at once and would leave the
    // comma locale to later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(color);
    EXPECT_FLOAT_EQ(color->a, 0.5f);
    EXPECT_EQ(describe(hsl), describe(CssColor{255, 0, 0, 1}));
}

TEST(CssColor, NamedColoursAgreeWithQt) {
    // Counted so that a short or empty list from Qt can't pass unnoticed.
    int matched = 0;
    for (const QString& name : QColor::colorNames()) {
        const std::string text = name.toStdString();
        const auto parsed = parseCssColor(text);
        // Handled before the assertion below, which would end the test, and left out of the count.
        if (text == "rebeccapurple") {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << text;
        const QColor qt = QColor::fromString(name);
        EXPECT_EQ(parsed->r, qt.red()) << text;
        EXPECT_EQ(parsed->g, qt.green()) << text;
        EXPECT_EQ(parsed->b, qt.blue()) << text;
        EXPECT_FLOAT_EQ(parsed->a, float(qt.alphaF())) << text;
        ++matched;
    }
    // transparent and the 147 extended keywords.
    EXPECT_EQ(matched, 148);
}

TEST(Color, ParsePremultiplies) {
    const auto half = Color::parse("rgba(255,0,0,0.5)");
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, (Color{0.5f, 0, 0, 0.5f}));
    EXPECT_EQ(half->stringify(), "rgba(255,0,0,0.5)");
    // The object form keeps the multiplied red, 0.5; the array form below divides by alpha and
    // scales, 0.5 / 0.5 * 255 = 255.
    EXPECT_EQ(half->toObject(), FeatureValue(PropertyMap{{"r", 0.5}, {"g", 0.0}, {"b", 0.0}, {"a", 0.5}}));
    EXPECT_EQ(half->serialize(), FeatureValue(FeatureValueArray{"rgba", 255.0, 0.0, 0.0, 0.5}));

    const auto quarter = Color::parse("rgba(100,200,50,0.25)");
    ASSERT_TRUE(quarter);
    // Scaling and multiplying by alpha in one factor: red becomes 100 / 255 * 0.25, about 0.098.
    const float f = 0.25f / 255.0f;
    EXPECT_EQ(*quarter, (Color{f * 100.0f, f * 200.0f, f * 50.0f, 0.25f}));

    EXPECT_FALSE(Color::parse("nope"));
    EXPECT_EQ(Color::parse("transparent"), (Color{0, 0, 0, 0}));
}

TEST(Color, WritesBackWithFloatErrorVisible) {
    const auto color = Color::parse("#123456");
    ASSERT_TRUE(color);
    const auto array = color->toArray();
    // Computed in float and widened afterwards, so that the expected value carries the same
    // rounding error.
    EXPECT_EQ(array[0], double(color->r * 255.0f / 1.0f));
    // Green is 0x34 = 52 and comes back slightly above it, not rounded to a whole number.
    EXPECT_GT(array[1], 52.0);
    EXPECT_LT(array[1], 52.0001);
    EXPECT_EQ(array[3], 1.0);
    // Alpha 0 hides whatever the channels hold.
    EXPECT_EQ((Color{0.3f, 0.2f, 0.1f, 0.0f}.toArray()), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ((Color{0.3f, 0.2f, 0.1f, 0.0f}.stringify()), "rgba(0,0,0,0)");
    // Alpha to two decimals.
    EXPECT_EQ((Color{0, 0, 0, 0.125f}.toArray()[3]), 0.13);
    EXPECT_EQ(Color::parse("white")->stringify(), "rgba(255,255,255,1)");
    // Colour channels keep their fractions in text: 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75.
    EXPECT_EQ((Color{0.5f, 0.25f, 0, 1}.stringify()), "rgba(127.5,63.75,0,1)");
}
