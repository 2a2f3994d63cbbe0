/*
 * Holds a tile's image and mask for drawing; replacing the image or changing the mask clears the
 * uploaded flag until the next upload with an image.
 */
#include <vdr/tile/raster_bucket.hpp>

namespace vdr {

RasterBucket::RasterBucket(PremultipliedRgbaImage image_)
    : image(std::make_shared<const PremultipliedRgbaImage>(std::move(image_))) {}

RasterBucket::RasterBucket(std::shared_ptr<const PremultipliedRgbaImage> image_) : image(std::move(image_)) {}

void RasterBucket::upload(gfx::UploadPass&) {
    if (image)
        uploaded = true;
}

bool RasterBucket::hasGeometry() const {
    return image != nullptr;
}

void RasterBucket::setImage(std::shared_ptr<const PremultipliedRgbaImage> image_) {
    image = std::move(image_);
    uploaded = false;
}

void RasterBucket::setMask(std::set<CanonicalTileID>&& mask_) {
    // An equal mask, say {(0, 0, 0)} set twice, leaves uploaded as it was.
    if (mask_ == mask)
        return;
    mask = std::move(mask_);
    uploaded = false;
}

}  // namespace vdr
