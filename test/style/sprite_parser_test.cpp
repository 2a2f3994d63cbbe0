/*
 * Feeds the sprite sheet parser a PNG and a JSON index, both as strings, and checks the images,
 * ids, metadata and log lines that come back. One test cuts from a real sheet and compares pixels;
 * where pixels do not matter, a blank white sheet is drawn on the spot. Faults are kept at two
 * levels: a bad entry or field costs no more than that entry, while a bad image or a bad JSON root
 * throws for the whole sheet.
 */
#include <vdr/sprite/sprite_parser.hpp>
#include <vdr/util/io.hpp>

#include <support/log_capture.hpp>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <string>

using namespace vdr;
using vdr::test::LogCapture;

namespace {

const std::string fixtures = std::string(VELDRA_FIXTURES) + "/style/sprite/";

std::string sheetPng() {
    return *util::readFile(fixtures + "sheet.png");
}

// A fully opaque sheet of the given size, made with Qt.
std::string blankPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QByteArray bytes;
    // The buffer writes straight into `bytes` through this pointer, so the array has to be
    // declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Gives the text of what `f` throws, or an empty string when it throws nothing, so comparing with
// a non-empty text also fails if the call succeeds.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SpriteParser, CutPixelsEqualAnIndependentCrop) {
    const auto images = parseSpriteSheet("default", sheetPng(), R"({"square":{"x":20,"y":8,"width":16,"height":16}})");
    ASSERT_EQ(images.size(), 1u);
    const auto& image = images[0].getImage();
    ASSERT_EQ(image.size.width, 16u);
    ASSERT_EQ(image.size.height, 16u);
    const std::string expected = *util::readFile(fixtures + "crop_20_8_16x16.premultiplied.rgba");
    ASSERT_EQ(expected.size(), image.bytes());
    int exact = 0;
    for (std::size_t i = 0; i < image.bytes(); ++i) {
        const int ours = image.data[i];
        // Plain char may be signed: without the cast a stored 200 would read as -56 and differ
        // from the parser's byte by 256.
        const int theirs = static_cast<unsigned char>(expected[i]);
        // Premultiplication may round a tie the other way.
        ASSERT_LE(std::abs(ours - theirs), 1) << "byte " << i;
        exact += ours == theirs;
    }
    // Guards the tolerance above, which alone would accept an image that is off by one everywhere.
    // For 16x16 pixels of 4 bytes that is 1024 bytes; 1024 * 95 / 100 is 972 in integers, so at
    // least 973 must match exactly.
    EXPECT_GT(exact, int(image.bytes()) * 95 / 100);
}

TEST(SpriteParser, ImageIdsAndDefaults) {
    struct Case {
        const char* spriteID;
        const char* expected;
    } cases[] = {{"default", "bakery"}, {"shop", "shop:bakery"}, {"", ":bakery"}};
    // The sprite id becomes a prefix with a colon, except that "default" leaves the name bare. An
    // empty id is not treated as the default and still yields the colon.
    for (const auto& c : cases) {
        const auto images = parseSpriteSheet(c.spriteID, blankPng(32, 32), R"({"bakery":{"width":16,"height":16}})");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].getID(), c.expected);
        EXPECT_EQ(images[0].getPixelRatio(), 1.0f);
        EXPECT_FALSE(images[0].isSdf());
        EXPECT_TRUE(images[0].getStretchX().empty());
        EXPECT_FALSE(images[0].getContent());
    }
    LogCapture log;
    // An index without entries is valid: no images, no exception and nothing logged.
    EXPECT_TRUE(parseSpriteSheet("default", blankPng(4, 4), "{}").empty());
    EXPECT_TRUE(log.all().empty());
}

TEST(SpriteParser, EntryTable) {
    struct Case {
        const char* json;
        std::size_t images;
        const char* log;  // a fragment the log must hold, or ""
    } cases[] = {
        {R"({"a":{"width":16}})", 0, "Can't create image with invalid metrics: 16x0@0,0 in 32x32@1x sprite"},
        {R"({"a":{"x":10.0,"width":16,"height":16}})", 1,
         "Invalid sprite image 'a': value of 'x' must be an integer between 0 and 65535"},
        {R"({"a":{"x":-1,"width":16,"height":16}})", 1,
         "Invalid sprite image 'a': value of 'x' must be an integer between 0 and 65535"},
        {R"({"a":{"x":17,"width":16,"height":16}})", 0,
         "Can't create image with invalid metrics: 16x16@17,0 in 32x32@1x sprite"},
        {R"({"a":{"width":32,"height":32,"pixelRatio":10}})", 1, ""},
        {R"({"a":{"width":32,"height":32,"pixelRatio":10.5}})", 0, "in 32x32@10.5x sprite"},
        {R"({"a":{"width":32,"height":32,"pixelRatio":2}})", 1, ""},
        {R"({"a":{"width":32,"height":32,"pixelRatio":0}})", 0, "in 32x32@0x sprite"},
        {R"({"a":{"width":16,"height":16,"pixelRatio":"2"}})", 1,
         "Invalid sprite image 'a': value of 'pixelRatio' must be a number"},
        {R"({"a":{"width":16,"height":16,"sdf":1}})", 1, "Invalid sprite image 'a': value of 'sdf' must be a boolean"},
        {R"({"a":{"width":16,"height":16,"stretchX":4}})", 1,
         "Invalid sprite image 'a': value of 'stretchX' must be an array"},
        {R"({"a":{"width":16,"height":16,"content":[1,2,3]}})", 1,
         "Invalid sprite image 'a': value of 'content' must be an array of four numbers"},
        {R"({"a":{"width":16,"height":16,"textFitWidth":3}})", 1,
         "Invalid sprite image 'a': value of 'textFitWidth' must be a string"},
        {R"({"a":{"width":16,"height":16,"textFitHeight":"wide"}})", 1,
         "Invalid sprite image 'a': value of 'textFitHeight' is an invalid value 'wide'"},
        {R"({"a":{"width":16,"height":16,"stretchX":[[0,4],[2,6]]}})", 0,
         "Can't create image with invalid metadata: stretchX is out of bounds or overlapping"},
        {R"({"a":"not an object","b":{"width":8,"height":8}})", 1, ""},
    };
    // A wrongly typed or out-of-range field is logged and ignored, and the image is still made:
    // "x" of -1 is refused, yet one image comes back. Metrics that do not fit drop the image: x 17
    // plus width 16 is 33, beyond the 32 pixel sheet, and a missing height counts as 0. A pixel
    // ratio of 10 passes while 10.5 and 0 do not. In the last row the entry that is no object is
    // passed over and its neighbour survives.
    for (const auto& c : cases) {
        LogCapture log;
        const auto images = parseSpriteSheet("default", blankPng(32, 32), c.json);
        EXPECT_EQ(images.size(), c.images) << c.json;
        if (*c.log) {
            EXPECT_TRUE(log.waitFor(c.log)) << c.json;
        } else {
            // Absence can only be shown by waiting, so this gives a late line some time to turn up
            // before the case passes.
            EXPECT_FALSE(log.waitFor("sprite", "", 100)) << c.json;
        }
    }
}

TEST(SpriteParser, SizeLimits) {
    // 1024 is the largest side accepted. The next case asks for 1025 from a sheet 1100 wide, so it
    // is the size limit that refuses it and not the sheet's edge.
    EXPECT_EQ(parseSpriteSheet("default", blankPng(1024, 1024), R"({"a":{"width":1024,"height":1024}})").size(), 1u);
    EXPECT_EQ(parseSpriteSheet("default", blankPng(1100, 10), R"({"a":{"width":1025,"height":1}})").size(), 0u);
    // One pixel past the right edge.
    EXPECT_EQ(parseSpriteSheet("default", blankPng(32, 32), R"({"a":{"x":17,"width":16,"height":1}})").size(), 0u);
    // 16 + 16 is 32, exactly the sheet's width, so touching the edge is allowed.
    EXPECT_EQ(parseSpriteSheet("default", blankPng(32, 32), R"({"a":{"x":16,"width":16,"height":1}})").size(), 1u);
}

TEST(SpriteParser, StretchesContentAndTextFit) {
    LogCapture log;
    const auto images = parseSpriteSheet(
        "default", blankPng(32, 32),
        R"({"a":{"width":16,"height":16,"stretchX":[[0,4],7,[8,12]],"stretchY":[[1,2]],"content":[1,2,15,14],
            "textFitWidth":"stretchOnly","textFitHeight":"proportional","sdf":true,"pixelRatio":2}})");
    ASSERT_EQ(images.size(), 1u);
    const auto& image = images[0];
    ASSERT_EQ(image.getStretchX().size(), 2u);
    // The 7 between the two pairs is dropped by itself with a log line, so the pair that followed
    // it moves up to index 1.
    EXPECT_EQ(image.getStretchX()[1], (style::ImageStretch{8, 12}));
    EXPECT_EQ(image.getStretchY().size(), 1u);
    ASSERT_TRUE(image.getContent());
    EXPECT_EQ(*image.getContent(), (style::ImageContent{1, 2, 15, 14}));
    EXPECT_TRUE(image.isSdf());
    EXPECT_EQ(image.getPixelRatio(), 2.0f);
    EXPECT_EQ(image.baseImpl()->textFitWidth, style::TextFit::stretchOnly);
    EXPECT_EQ(image.baseImpl()->textFitHeight, style::TextFit::proportional);
    EXPECT_TRUE(log.waitFor("Invalid sprite image 'a': members of 'stretchX' must be an array of two numbers"));
}

TEST(SpriteParser, SheetLevelFailures) {
    // Image and JSON are both broken here; the image's error is the one thrown, so the image is
    // decoded before the JSON is looked at.
    EXPECT_EQ(message([] { parseSpriteSheet("default", "not an image", "{broken"); }), "Unsupported image type");
    EXPECT_EQ(message([] { parseSpriteSheet("default", blankPng(4, 4), ""); }),
              "Failed to parse JSON: The document is empty. at offset 0");
    EXPECT_EQ(message([] { parseSpriteSheet("default", blankPng(4, 4), "[]"); }), "Sprite JSON root must be an object");
    // Deep nesting does not overflow the stack.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    // The brackets balance, so this is valid JSON with an array as its root and gets the same
    // refusal as "[]" above.
    EXPECT_EQ(message([&] { parseSpriteSheet("default", blankPng(4, 4), deep); }),
              "Sprite JSON root must be an object");
}
