#include <vdr/renderer/buckets/raster_bucket.hpp>

namespace vdr {

void RasterBucket::upload(gfx::UploadPass&) {
    if (image)
        uploaded = true;
}

}  // namespace vdr
