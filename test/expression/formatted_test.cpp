/*
 * Checks rich text made of text and image sections, the image references it can hold, and the
 * collator that orders strings. The rich text values are built from a string or by appending
 * sections directly, then read back as plain text, compared for equality or turned into a feature
 * value. The collator checks look at the sign of the comparison result.
 */
#include <vdr/style/expression/collator.hpp>
#include <vdr/style/expression/formatted.hpp>

#include <gtest/gtest.h>

#include "expression_test_util.hpp"

using namespace vdr;
using namespace vdr::style;

TEST(ResolvedImage, EqualityNeedsTheSameAvailability) {
    EXPECT_NE(ResolvedImage("a", true), ResolvedImage("a", false));
    EXPECT_EQ(ResolvedImage("a"), ResolvedImage(std::string("a"), false));
    EXPECT_FALSE(ResolvedImage("a").isAvailable());
}

TEST(Formatted, IsEmpty) {
    EXPECT_TRUE(Formatted().isEmpty());
    EXPECT_TRUE(Formatted("").isEmpty());
    Formatted image;
    image.sections.emplace_back(ResolvedImage("icon"));
    EXPECT_FALSE(image.isEmpty());
    Formatted unnamedImage;
    // An image without a name and a text section without characters both count as nothing, so a
    // value that has sections can still be empty.
    unnamedImage.sections.emplace_back(ResolvedImage(""));
    unnamedImage.sections.emplace_back("", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(unnamedImage.isEmpty());
    EXPECT_FALSE(Formatted("x").isEmpty());
}

TEST(Formatted, TextAndEquality) {
    Formatted f("a");
    f.sections.emplace_back(ResolvedImage("i"));
    f.sections.emplace_back("b", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(f.toString(), "ab");

    Formatted g = f;
    EXPECT_EQ(f, g);
    // One field of one section is changed at a time and g is reset to f in between, so each
    // inequality is due to that field.
    g.sections[2].fontScale = 1.0;
    EXPECT_NE(f, g);
    g = f;
    g.sections[1].image = ResolvedImage("i", true);
    EXPECT_NE(f, g);
    g = f;
    g.sections[0].fontStack = FontStack{"A"};
    EXPECT_NE(f, g);
}

TEST(Formatted, SectionsValue) {
    Formatted f;
    f.sections.emplace_back("t", 2.0, FontStack{"A", "B"}, Color{0.5f, 0, 0, 0.5f});
    f.sections.emplace_back(ResolvedImage("i"));
    const FeatureValue value = f.toSectionsValue();
    const auto& sections = value.get<PropertyMap>().at("sections").get<FeatureValueArray>();
    ASSERT_EQ(sections.size(), 2u);
    const auto& text = sections[0].get<PropertyMap>();
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(text.at("text"), FeatureValue("t"));
    EXPECT_EQ(text.at("scale"), FeatureValue(2.0));
    EXPECT_EQ(text.at("fontStack"), FeatureValue("A,B"));
    EXPECT_EQ(text.at("textColor"), (Color{0.5f, 0, 0, 0.5f}.toObject()));
    // A part that is not set is stored as null under its key, which is why a text section has five
    // entries.
    EXPECT_EQ(text.at("image"), FeatureValue());
    const auto& image = sections[1].get<PropertyMap>();
    EXPECT_EQ(image.at("scale"), FeatureValue());
    EXPECT_EQ(image.at("image"), ResolvedImage("i").toValue());
}

TEST(Collator, SharesOneComparisonAndIgnoresTheLocale) {
    Collator a(true, false, std::string("de"));
    Collator b(true, false, std::string("fr"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Collator(false, false));
    EXPECT_EQ(a.resolvedLocale(), "");
    EXPECT_LT(a.compare("a", "b"), 0);
    EXPECT_EQ(a.compare("b", "b"), 0);
}

TEST(Collator, HonoursItsSwitches) {
    EXPECT_LT(Collator(true, true).compare("a", "A"), 0);
    EXPECT_EQ(Collator(false, true).compare("a", "A"), 0);
    // With case ignored the accent still counts; the bytes c3 a1 are UTF-8 for an accented a.
    EXPECT_NE(Collator(false, true).compare("a", "\xc3\xa1"), 0);
    EXPECT_EQ(Collator(false, false).compare("a", "\xc3\x81"), 0);
}
