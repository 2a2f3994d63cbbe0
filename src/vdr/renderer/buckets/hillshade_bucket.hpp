#pragma once

#include <vdr/tile/hillshade_bucket_base.hpp>

namespace vdr {

// The bucket of a raster-dem tile, uploaded on the render thread.
class HillshadeBucket final : public HillshadeBucketBase {
public:
    using HillshadeBucketBase::HillshadeBucketBase;

    // Marks the bucket uploaded when the elevation image has pixels.
    void upload(gfx::UploadPass& pass) override;
};

}  // namespace vdr
