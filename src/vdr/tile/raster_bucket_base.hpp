#pragma once

#include <vdr/style/bucket.hpp>
#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/tile_id.hpp>

#include <memory>
#include <set>

namespace vdr {

// What the tile side keeps of a raster bucket: the image of one raster tile (or
// of an image source) and its mask. Made on a decode worker, then used on the
// render thread, where its mask is set. The renderer's RasterBucket adds the upload.
class RasterBucketBase : public Bucket {
public:
    explicit RasterBucketBase(PremultipliedRgbaImage image);
    explicit RasterBucketBase(std::shared_ptr<const PremultipliedRgbaImage> image);

    bool hasGeometry() const override;

    void setImage(std::shared_ptr<const PremultipliedRgbaImage> image);
    // Which parts of the tile to draw; {(0, 0, 0)} is the whole tile.
    void setMask(std::set<CanonicalTileID>&& mask);

    std::shared_ptr<const PremultipliedRgbaImage> image;
    std::set<CanonicalTileID> mask{CanonicalTileID{0, 0, 0}};

protected:
    // After the mask changed, for the render side's geometry.
    virtual void onMaskChanged() {}
};

}  // namespace vdr
