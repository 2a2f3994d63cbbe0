/*
 * Keeps a raster tile's shared image and its mask, and clears the uploaded flag when either is
 * replaced.
 */
#include <vdr/tile/raster_bucket_base.hpp>

namespace vdr {

RasterBucketBase::RasterBucketBase(PremultipliedRgbaImage image_)
    : image(std::make_shared<const PremultipliedRgbaImage>(std::move(image_))) {}

RasterBucketBase::RasterBucketBase(std::shared_ptr<const PremultipliedRgbaImage> image_) : image(std::move(image_)) {}

bool RasterBucketBase::hasGeometry() const {
    return image != nullptr;
}

void RasterBucketBase::setImage(std::shared_ptr<const PremultipliedRgbaImage> image_) {
    image = std::move(image_);
    uploaded = false;
}

void RasterBucketBase::setMask(std::set<CanonicalTileID>&& mask_) {
    if (mask_ == mask)
        return;
    mask = std::move(mask_);
    // The hook already sees the new mask, and uploaded is cleared after it, whatever an override
    // does to that flag.
    onMaskChanged();
    uploaded = false;
}

}  // namespace vdr
