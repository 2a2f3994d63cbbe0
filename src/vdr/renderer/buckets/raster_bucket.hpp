#pragma once

#include <vdr/tile/raster_bucket_base.hpp>

namespace vdr {

// The bucket of a raster tile or an image source, uploaded on the render thread.
class RasterBucket final : public RasterBucketBase {
public:
    using RasterBucketBase::RasterBucketBase;

    // Marks the bucket uploaded when it holds an image.
    void upload(gfx::UploadPass& pass) override;
};

}  // namespace vdr
