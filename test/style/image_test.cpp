/*
 * Pins down what the image constructor accepts and how image handles share storage. One helper
 * turns each construction into plain text, either the message of the exception or the word valid,
 * so a single table can state accepted and refused input side by side. Rows with two flaws also
 * fix which check comes first. The second test copies a finished image and reads it back through
 * the copy.
 */
#include <vdr/style/image.hpp>
#include <vdr/util/exception.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vdr;
using namespace vdr::style;

namespace {

// The validation message of an image, or "valid".
std::string validate(Size size, float pixelRatio, ImageStretches stretchX = {}, ImageStretches stretchY = {},
                     std::optional<ImageContent> content = std::nullopt) {
    try {
        // An empty size takes default-constructed pixels instead of the sized constructor, so the
        // refusal comes from the image itself.
        const Image image("id", size.isEmpty() ? PremultipliedRgbaImage() : PremultipliedRgbaImage(size), pixelRatio,
                          false, std::move(stretchX), std::move(stretchY), content);
        return "valid";
    } catch (const util::StyleImageException& e) {
        return e.what();
    }
}

}  // namespace

TEST(StyleImage, Validation) {
    struct Case {
        std::string result;
        const char* expected;
    };
    const Size eight{8, 8};
    // A range runs from its first to its second number: {2, 2} is empty yet allowed, while {0, 5}
    // and {4, 8} overlap because 4 lies before 5. A zero size is reported before a bad ratio, and
    // stretchX before stretchY.
    const Case cases[] = {
        {validate({1, 1}, 0.5f), "valid"},
        {validate({1, 1}, 0), "pixelRatio may not be <= 0"},
        {validate({1, 1}, -1), "pixelRatio may not be <= 0"},
        {validate({1, 1}, std::numeric_limits<float>::quiet_NaN()), "pixelRatio may not be <= 0"},
        {validate({0, 0}, 0), "dimensions may not be zero"},
        {validate(eight, 1, {{0, 4}, {4, 8}}), "valid"},
        {validate(eight, 1, {{2, 2}}), "valid"},
        {validate(eight, 1, {{0, 5}, {4, 8}}), "stretchX is out of bounds or overlapping"},
        {validate(eight, 1, {{0, 9}}), "stretchX is out of bounds or overlapping"},
        {validate(eight, 1, {{5, 3}}), "stretchX is out of bounds or overlapping"},
        {validate(eight, 1, {{-1, 3}}), "stretchX is out of bounds or overlapping"},
        {validate({8, 4}, 1, {{0, 8}}, {{0, 5}}), "stretchY is out of bounds or overlapping"},
        {validate({8, 4}, 1, {{0, 9}}, {{0, 5}}), "stretchX is out of bounds or overlapping"},
        {validate(eight, 1, {}, {}, ImageContent{0, 0, 8, 8}), "valid"},
        {validate(eight, 1, {}, {}, ImageContent{4, 0, 3, 8}), "content area is invalid"},
        {validate(eight, 1, {}, {}, ImageContent{0, 0, 8, 9}), "content area is invalid"},
        {validate(eight, 1, {}, {}, ImageContent{0, 5, 8, 4}), "content area is invalid"},
        {validate(eight, 1, {}, {}, ImageContent{-1, 0, 8, 8}), "content area is invalid"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;
}

TEST(StyleImage, HandlesShareTheData) {
    PremultipliedRgbaImage pixels({2, 3});
    pixels.data[0] = 42;
    const Image image("marker", std::move(pixels), 2, true, {{0, 1}}, {}, ImageContent{0, 0, 2, 3},
                      TextFit::proportional);
    const Image copy = image;
    EXPECT_EQ(copy.getID(), "marker");
    EXPECT_EQ(copy.getPixelRatio(), 2);
    EXPECT_TRUE(copy.isSdf());
    // Equal addresses prove that the copy refers to the same pixels, which equal contents alone
    // would not.
    EXPECT_EQ(&copy.getImage(), &image.getImage());
    EXPECT_EQ(copy.getImage().data[0], 42);
    EXPECT_EQ(copy.getImage().size, (Size{2, 3}));
    EXPECT_EQ(copy.baseImpl()->textFitWidth, TextFit::proportional);
    EXPECT_FALSE(copy.baseImpl()->textFitHeight);
}
