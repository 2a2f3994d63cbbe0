/*
 * Builds immutable style images and refuses inconsistent ones. Image's constructor passes its
 * arguments to an Impl, whose initializers store them and digest the pixels. The Impl's body then
 * checks size, pixel ratio, stretches and content in that order and throws at the first broken
 * rule, so a failed check leaves no image behind.
 */
#include <vdr/style/image.hpp>

#include <vdr/util/exception.hpp>

#include <cstring>

namespace vdr::style {

namespace {

// Ranges in order, none before the previous one's end, each within [0, size].
bool validStretches(const ImageStretches& stretches, float size) {
    // With size 8, {2,5} and {5,8} pass, as ranges may touch; {2,5} and {4,8} fail because 4 lies
    // below the limit of 5. An empty list passes.
    float limit = 0;
    for (const auto& stretch : stretches) {
        if (stretch.from < limit || stretch.to < stretch.from || stretch.to > size)
            return false;
        limit = stretch.to;
    }
    return true;
}

// Edges may lie on the image border and on each other, so an area of zero size passes. Every
// comparison has to hold, so a NaN edge is refused.
bool validContent(const ImageContent& content, float width, float height) {
    return content.left >= 0 && content.left <= width && content.top >= 0 && content.top <= height &&
           content.right >= 0 && content.right <= width && content.top <= content.bottom &&
           content.left <= content.right && content.bottom >= 0 && content.bottom <= height;
}

// Eight bytes a step, each folded in by a multiply; the size first, so that
// the same bytes at another width differ.
std::uint32_t digestOf(const PremultipliedRgbaImage& image) {
    constexpr std::uint64_t factor = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (std::uint64_t(image.size.width) << 32 | image.size.height) * factor;
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * factor;
        hash ^= hash >> 29;
    };
    // The digest is taken in the initializer list, before the constructor body has refused an
    // invalid image, so the pixels may be read only after this test.
    if (image.valid()) {
        const std::uint8_t* bytes = image.data.get();
        const std::size_t count = image.bytes();
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        // The last 0 to 7 bytes go into a zeroed word together with their number. With 12 bytes
        // the loop stops at i = 8 and the tail takes the remaining 4.
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes + i, count - i);
        mix(tail ^ (std::uint64_t(count - i) << 56));
    }
    return std::uint32_t(hash ^ (hash >> 32));
}

}  // namespace

// pixelDigest is declared after image, so the member it reads is already filled; the parameter
// image_ has been moved from by then.
Image::Impl::Impl(std::string id_, PremultipliedRgbaImage image_, float pixelRatio_, bool sdf_,
                  ImageStretches stretchX_, ImageStretches stretchY_, std::optional<ImageContent> content_,
                  std::optional<TextFit> textFitWidth_, std::optional<TextFit> textFitHeight_)
    : id(std::move(id_)),
      image(std::move(image_)),
      pixelRatio(pixelRatio_),
      sdf(sdf_),
      stretchX(std::move(stretchX_)),
      stretchY(std::move(stretchY_)),
      content(std::move(content_)),
      textFitWidth(textFitWidth_),
      textFitHeight(textFitHeight_),
      pixelDigest(digestOf(image)) {
    if (!image.valid())
        throw util::StyleImageException("dimensions may not be zero");
    // Written so that a NaN ratio is refused as well.
    if (!(pixelRatio > 0))
        throw util::StyleImageException("pixelRatio may not be <= 0");
    const auto width = static_cast<float>(image.size.width);
    const auto height = static_cast<float>(image.size.height);
    if (!validStretches(stretchX, width))
        throw util::StyleImageException("stretchX is out of bounds or overlapping");
    if (!validStretches(stretchY, height))
        throw util::StyleImageException("stretchY is out of bounds or overlapping");
    if (content && !validContent(*content, width, height))
        throw util::StyleImageException("content area is invalid");
}

Image::Image(std::string id, PremultipliedRgbaImage image, float pixelRatio, bool sdf, ImageStretches stretchX,
             ImageStretches stretchY, std::optional<ImageContent> content, std::optional<TextFit> textFitWidth,
             std::optional<TextFit> textFitHeight)
    : impl_(makeMutable<Impl>(std::move(id), std::move(image), pixelRatio, sdf, std::move(stretchX),
                              std::move(stretchY), std::move(content), textFitWidth, textFitHeight)) {}

}  // namespace vdr::style
