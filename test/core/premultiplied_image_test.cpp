/*
 * Copies and clears rectangles in small images whose pixels are numbered, then compares pixels
 * with the numbers expected there. The helpers at the top build such an image, read one pixel and
 * turn a thrown exception into its message. The tests go from rectangles with no area, through
 * refused arguments, to copies between two images and within one, where source and target may
 * overlap. Where a copy changes its own source, a deep copy taken beforehand serves as the
 * reference.
 */
#include <vdr/util/premultiplied_image.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {
using P = Point<std::uint32_t>;

// Each pixel's bytes hold its index, so any misplaced byte shows.
PremultipliedRgbaImage numbered(Size size) {
    PremultipliedRgbaImage image(size);
    for (std::size_t i = 0; i < image.bytes(); ++i) {
        // Bytes 0 to 3 hold 1, bytes 4 to 7 hold 2, and so on. Counting starts at 1 so that a
        // cleared pixel, which is 0, can't be mistaken for a numbered one. The numbers stay
        // distinct up to 255 pixels.
        image.data[i] = std::uint8_t(i / 4 + 1);
    }
    return image;
}

std::uint8_t pixel(const PremultipliedRgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Only the first of the four bytes is read; tests that care about the others index the data
    // themselves. In a 5 by 5 numbered image (3, 3) gives 3 * 5 + 3 + 1 = 19.
    return image.data[(std::size_t(y) * image.size.width + x) * 4];
}

// Returns the message of the expected exception type. Another type passes through and fails the
// test, so the type is checked along with the text.
template <typename Exception>
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "nothing thrown";
}
}  // namespace

// A width or height of zero ends the call before validity or range is looked at, so even the point
// (9, 9) in an image without data is accepted.
TEST(PremultipliedRgbaImage, EmptyRectangleIsANoOpEvenForInvalidImages) {
    PremultipliedRgbaImage a, b;
    EXPECT_NO_THROW(PremultipliedRgbaImage::copy(a, b, {0, 0}, {0, 0}, {0, 5}));
    EXPECT_NO_THROW(PremultipliedRgbaImage::copy(a, b, {9, 9}, {9, 9}, {5, 0}));
    EXPECT_NO_THROW(PremultipliedRgbaImage::clear(b, {0, 0}, {0, 0}));
}

TEST(PremultipliedRgbaImage, CopyChecksInOrder) {
    const auto source = numbered({5, 5});
    auto destination = numbered({4, 4});
    PremultipliedRgbaImage invalid;
    // This one has a size but a null buffer, and that alone makes it invalid.
    PremultipliedRgbaImage noData({4, 4}, std::unique_ptr<std::uint8_t[]>());
    auto copy = [&](const PremultipliedRgbaImage& s, PremultipliedRgbaImage& d, P sp, P dp, Size r) {
        // The points and the size are parameters that end with the outer call, so they are
        // captured by value. The images are references to objects of the test, which outlive the
        // returned function.
        return [&, sp, dp, r] { PremultipliedRgbaImage::copy(s, d, sp, dp, r); };
    };
    EXPECT_EQ(thrown<std::invalid_argument>(copy(invalid, destination, {0, 0}, {0, 0}, {1, 1})),
              "invalid source for image copy");
    EXPECT_EQ(thrown<std::invalid_argument>(copy(source, noData, {0, 0}, {0, 0}, {1, 1})),
              "invalid destination for image copy");
    const char* badSource = "out of range source coordinates for image copy";
    const char* badDestination = "out of range destination coordinates for image copy";
    // In x, 4 + 2 goes past the width of 5, while in y 3 + 2 just fits. The next case swaps the
    // two axes.
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {4, 3}, {0, 0}, {2, 2})), badSource);
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {3, 4}, {0, 0}, {2, 2})), badSource);
    // A width of 6 is too much for both images; the source is the one reported, so it is checked
    // first.
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {0, 0}, {0, 0}, {6, 1})), badSource);
    // A huge point must not wrap around in the test.
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {0xFFFFFFFFu, 0}, {0, 0}, {2, 2})), badSource);
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {0, 0}, {3, 0}, {2, 2})), badDestination);
    // A width of 5 fits the source exactly and fails only against the destination's 4.
    EXPECT_EQ(thrown<std::out_of_range>(copy(source, destination, {0, 0}, {0, 0}, {5, 1})), badDestination);
    // Nothing was touched by the refused copies.
    EXPECT_EQ(destination.data[0], 1);
    EXPECT_EQ(pixel(destination, 3, 3), 16);
}

TEST(PremultipliedRgbaImage, CopiesARectangleUpToTheEdges) {
    const auto source = numbered({5, 5});
    auto destination = PremultipliedRgbaImage({4, 4});
    // Both rectangles end exactly on the far edges, 3 + 2 = 5 and 2 + 2 = 4, which must still be
    // allowed.
    PremultipliedRgbaImage::copy(source, destination, {3, 3}, {2, 2}, {2, 2});
    EXPECT_EQ(pixel(destination, 2, 2), 19);  // source (3, 3)
    EXPECT_EQ(pixel(destination, 3, 2), 20);
    EXPECT_EQ(pixel(destination, 2, 3), 24);
    EXPECT_EQ(pixel(destination, 3, 3), 25);
    // A pixel just left of the target keeps the zero that a new image starts with.
    EXPECT_EQ(pixel(destination, 1, 2), 0);
    EXPECT_EQ(destination.data[(3 * 4 + 3) * 4 + 3], 25);  // every byte of the pixel
}

TEST(PremultipliedRgbaImage, CopyWithinOneImageOverlapping) {
    // The targets move the block down and right, up and left, right, and down. A copy that always
    // ran in one direction would overwrite source pixels before reading them in some of these.
    for (P target : {P{1, 1}, P{0, 0}, P{1, 0}, P{0, 1}}) {
        auto image = numbered({4, 4});
        const auto original = image;
        const P from = target == P{0, 0} ? P{1, 1} : P{0, 0};
        PremultipliedRgbaImage::copy(image, image, from, target, {3, 3});
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 3; ++x) {
                EXPECT_EQ(pixel(image, target.x + x, target.y + y), pixel(original, from.x + x, from.y + y))
                    << "to " << target.x << "," << target.y << " at " << x << "," << y;
            }
        }
    }
}

// Rectangles as wide as both images move as one block; the rows around them stay.
TEST(PremultipliedRgbaImage, CopiesWholeRowsBetweenAndWithinImages) {
    const struct {
        P from, to;
        std::uint32_t rows;
        bool sameImage;
    } cases[] = {
        {{0, 1}, {0, 2}, 2, false},
        {{0, 0}, {0, 1}, 3, true},  // down by one row, overlapping
        {{0, 1}, {0, 0}, 3, true},  // up by one row, overlapping
        {{0, 3}, {0, 0}, 1, true},
    };
    for (const auto& c : cases) {
        const auto source = numbered({3, 4});
        // The images differ in height but not in width, which is what makes whole rows contiguous
        // in both.
        auto destination = c.sameImage ? numbered({3, 4}) : PremultipliedRgbaImage({3, 5});
        const auto before = destination;
        PremultipliedRgbaImage::copy(c.sameImage ? destination : source, destination, c.from, c.to, {3, c.rows});
        for (std::uint32_t y = 0; y < destination.size.height; ++y) {
            const bool inside = y >= c.to.y && y < c.to.y + c.rows;
            for (std::uint32_t x = 0; x < 3; ++x) {
                // When one image is used, it started out equal to source, so source still shows
                // the values before the move. Adding y before subtracting keeps the unsigned sum
                // from going below zero: from row 0 to row 1, y = 1 gives 0 + 1 - 1 = 0.
                const std::uint8_t expected = inside ? pixel(source, x, c.from.y + y - c.to.y) : pixel(before, x, y);
                EXPECT_EQ(pixel(destination, x, y), expected)
                    << c.from.y << " to " << c.to.y << " rows " << c.rows << " at " << x << "," << y;
                EXPECT_EQ(destination.data[(std::size_t(y) * 3 + x) * 4 + 3], expected);
            }
        }
    }
}

TEST(PremultipliedRgbaImage, ClearsOnlyTheRectangle) {
    auto image = numbered({3, 2});
    PremultipliedRgbaImage::clear(image, {2, 1}, {1, 1});
    for (std::size_t i = 0; i < image.bytes(); ++i) {
        // Pixel (2, 1) has index 1 * 3 + 2 = 5, so its bytes are 20 to 23, the last four of the
        // image.
        EXPECT_EQ(image.data[i], i >= 20 ? 0 : i / 4 + 1) << i;
    }
    EXPECT_EQ(thrown<std::out_of_range>([&] {
                  // Column 3 is one past the last column of a 3 wide image.
                  PremultipliedRgbaImage::clear(image, {3, 0}, {1, 1});
              }),
              "out of range destination coordinates for image clear");
    PremultipliedRgbaImage invalid;
    EXPECT_EQ(thrown<std::invalid_argument>([&] {
                  PremultipliedRgbaImage::clear(invalid, {0, 0}, {1, 1});
              }),
              "invalid destination for image clear");
}

TEST(PremultipliedRgbaImage, CopiesAreDeep) {
    auto a = numbered({2, 2});
    auto b = a;
    b.data[0] = 99;
    EXPECT_EQ(a.data[0], 1);
    PremultipliedRgbaImage empty;
    // Copying an image without data must give another invalid one and not read through the null
    // buffer.
    auto c = empty;
    EXPECT_FALSE(c.valid());
}
