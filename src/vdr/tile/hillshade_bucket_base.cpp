/*
 * Holds the elevation raster and draw mask; a changed mask calls the subclass hook first and then
 * clears uploaded, while an equal mask changes nothing.
 */
#include <vdr/tile/hillshade_bucket_base.hpp>

namespace vdr {

HillshadeBucketBase::HillshadeBucketBase(const PremultipliedRgbaImage& image, RasterDEMEncoding encoding)
    : demData(image, encoding) {}

bool HillshadeBucketBase::hasGeometry() const {
    return demData.image && demData.image->valid();
}

void HillshadeBucketBase::setMask(std::set<CanonicalTileID>&& mask_) {
    if (mask_ == mask)
        return;
    mask = std::move(mask_);
    onMaskChanged();
    uploaded = false;
}

}  // namespace vdr
