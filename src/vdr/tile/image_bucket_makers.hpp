#pragma once

#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/raster_dem_encoding.hpp>

#include <functional>
#include <memory>

namespace vdr {

class HillshadeBucketBase;
class RasterBucketBase;

// Raster and raster-dem tiles decode into buckets that the renderer uploads, so
// the renderer registers how to make them at start-up and tiles never include it.
struct ImageBucketMakers {
    std::function<std::shared_ptr<RasterBucketBase>(PremultipliedRgbaImage)> raster;
    std::function<std::shared_ptr<HillshadeBucketBase>(const PremultipliedRgbaImage&, RasterDEMEncoding)> hillshade;
};

// Any thread; replaces the makers registered before.
void setImageBucketMakers(ImageBucketMakers makers);

// On the decode workers. Throw std::logic_error when no maker is registered,
// which fails that tile with the message.
std::shared_ptr<RasterBucketBase> makeRasterBucket(PremultipliedRgbaImage image);
std::shared_ptr<HillshadeBucketBase> makeHillshadeBucket(const PremultipliedRgbaImage& image,
                                                         RasterDEMEncoding encoding);

}  // namespace vdr
