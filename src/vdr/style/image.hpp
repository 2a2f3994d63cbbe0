#pragma once

#include <vdr/util/immutable.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdr::style {

// A range of image pixels that may stretch.
struct ImageStretch {
    float from = 0;
    float to = 0;

    friend bool operator==(const ImageStretch&, const ImageStretch&) = default;
};

using ImageStretches = std::vector<ImageStretch>;

// The part of an image that text must fit into, in image pixels.
struct ImageContent {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

enum class TextFit : std::uint32_t {
    stretchOrShrink = 0,
    stretchOnly = 1,
    proportional = 2,
};

// A named style bitmap. The handle shares validated, immutable data, so it
// crosses from the map thread to the render thread as it is.
class Image {
public:
    class Impl {
    public:
        // Throws util::StyleImageException when the data break a rule.
        Impl(std::string id, PremultipliedRgbaImage image, float pixelRatio, bool sdf = false,
             ImageStretches stretchX = {}, ImageStretches stretchY = {},
             std::optional<ImageContent> content = std::nullopt, std::optional<TextFit> textFitWidth = std::nullopt,
             std::optional<TextFit> textFitHeight = std::nullopt);

        const std::string id;
        const PremultipliedRgbaImage image;
        const float pixelRatio;
        const bool sdf;
        const ImageStretches stretchX;
        const ImageStretches stretchY;
        const std::optional<ImageContent> content;
        const std::optional<TextFit> textFitWidth;
        const std::optional<TextFit> textFitHeight;
        // A digest of the size and pixels, taken once: an image replaced under
        // its id by other pixels is told apart without reading them again.
        const std::uint32_t pixelDigest;
    };

    Image(std::string id, PremultipliedRgbaImage image, float pixelRatio, bool sdf = false,
          ImageStretches stretchX = {}, ImageStretches stretchY = {},
          std::optional<ImageContent> content = std::nullopt, std::optional<TextFit> textFitWidth = std::nullopt,
          std::optional<TextFit> textFitHeight = std::nullopt);

    // A handle on a stored image.
    explicit Image(Immutable<Impl> impl) : impl_(std::move(impl)) {}

    std::string getID() const { return impl_->id; }
    const PremultipliedRgbaImage& getImage() const { return impl_->image; }
    bool isSdf() const { return impl_->sdf; }
    float getPixelRatio() const { return impl_->pixelRatio; }
    const ImageStretches& getStretchX() const { return impl_->stretchX; }
    const ImageStretches& getStretchY() const { return impl_->stretchY; }
    const std::optional<ImageContent>& getContent() const { return impl_->content; }
    std::uint32_t getPixelDigest() const { return impl_->pixelDigest; }

    const Immutable<Impl>& baseImpl() const { return impl_; }

private:
    Immutable<Impl> impl_;
};

}  // namespace vdr::style
