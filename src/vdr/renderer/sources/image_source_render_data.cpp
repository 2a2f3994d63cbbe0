/*
 * Carries an image source's bucket and tile matrices through a frame and uploads the bucket on
 * demand.
 */
#include <vdr/renderer/sources/image_source_render_data.hpp>

#include <vdr/renderer/buckets/raster_bucket.hpp>

namespace vdr {

ImageSourceRenderData::ImageSourceRenderData(std::shared_ptr<RasterBucket> bucket_, std::vector<mat4> matrices_,
                                             std::string sourceID_)
    : bucket(std::move(bucket_)), matrices(std::move(matrices_)), sourceID(std::move(sourceID_)) {}

ImageSourceRenderData::~ImageSourceRenderData() = default;

void ImageSourceRenderData::upload(gfx::UploadPass& pass) const {
    // A missing bucket, one without geometry and one already uploaded are all left alone.
    if (bucket && bucket->hasGeometry() && !bucket->uploaded)
        bucket->upload(pass);
}

}  // namespace vdr
