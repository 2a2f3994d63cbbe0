#include <vdr/style/image.hpp>

#include <vdr/util/exception.hpp>

namespace vdr::style {

namespace {

// Ranges in order, none before the previous one's end, each within [0, size].
bool validStretches(const ImageStretches& stretches, float size) {
    float limit = 0;
    for (const auto& stretch : stretches) {
        if (stretch.from < limit || stretch.to < stretch.from || stretch.to > size)
            return false;
        limit = stretch.to;
    }
    return true;
}

bool validContent(const ImageContent& content, float width, float height) {
    return content.left >= 0 && content.left <= width && content.top >= 0 && content.top <= height &&
           content.right >= 0 && content.right <= width && content.top <= content.bottom &&
           content.left <= content.right && content.bottom >= 0 && content.bottom <= height;
}

}  // namespace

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
      textFitHeight(textFitHeight_) {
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
