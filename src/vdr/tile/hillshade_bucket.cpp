/*
 * Keeps one elevation raster and its draw mask; upload only sets a flag, and only for a valid
 * image, and a changed mask clears that flag.
 */
#include <vdr/tile/hillshade_bucket.hpp>

namespace vdr {

HillshadeBucket::HillshadeBucket(const PremultipliedRgbaImage& image, RasterDEMEncoding encoding)
    : demData(image, encoding) {}

void HillshadeBucket::upload(gfx::UploadPass&) {
    if (hasGeometry())
        uploaded = true;
}

bool HillshadeBucket::hasGeometry() const {
    return demData.image && demData.image->valid();
}

void HillshadeBucket::setMask(std::set<CanonicalTileID>&& mask_) {
    if (mask_ == mask)
        return;
    mask = std::move(mask_);
    uploaded = false;
}

}  // namespace vdr
