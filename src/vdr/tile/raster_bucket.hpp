#pragma once

#include <vdr/style/bucket.hpp>
#include <vdr/util/tile_id.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <memory>
#include <set>

namespace vdr {

// The image of one raster tile (or of an image source). Made on a decode
// worker, then used on the render thread, where its mask is set.
class RasterBucket final : public Bucket {
public:
    explicit RasterBucket(PremultipliedRgbaImage image);
    explicit RasterBucket(std::shared_ptr<const PremultipliedRgbaImage> image);

    // Marks the bucket uploaded when it holds an image.
    void upload(gfx::UploadPass& pass) override;
    bool hasGeometry() const override;

    void setImage(std::shared_ptr<const PremultipliedRgbaImage> image);
    // Which parts of the tile to draw; {(0, 0, 0)} is the whole tile.
    void setMask(std::set<CanonicalTileID>&& mask);

    std::shared_ptr<const PremultipliedRgbaImage> image;
    std::set<CanonicalTileID> mask{CanonicalTileID{0, 0, 0}};
};

}  // namespace vdr
