#include <vdr/renderer/buckets/hillshade_bucket.hpp>

namespace vdr {

void HillshadeBucket::upload(gfx::UploadPass&) {
    if (hasGeometry())
        uploaded = true;
}

}  // namespace vdr
