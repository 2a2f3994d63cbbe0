#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/tile/raster_bucket_base.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class Texture2D;
}  // namespace gfx

// Position and texture position, in tile units.
struct RasterLayoutVertex {
    std::array<std::int16_t, 2> position;
    std::array<std::uint16_t, 2> texturePosition;
};

// The bucket of a raster tile or an image source, uploaded on the render thread.
class RasterBucket final : public RasterBucketBase {
public:
    using RasterBucketBase::RasterBucketBase;

    // Marks the bucket uploaded when it holds an image.
    void upload(gfx::UploadPass& pass) override;

    // Drops the geometry; the image stays.
    void clear();
    // The image stretched over four tile points: top left, top right, bottom left, bottom right.
    void setQuad(const std::array<TilePoint, 4>& corners);

    std::shared_ptr<gfx::VertexVector<RasterLayoutVertex>> vertices =
        std::make_shared<gfx::VertexVector<RasterLayoutVertex>>();
    std::shared_ptr<gfx::IndexVector> indices = std::make_shared<gfx::IndexVector>();
    gfx::SegmentVector segments;
    // Made from `image` by the first render layer that draws it; remade when the image is another.
    std::shared_ptr<gfx::Texture2D> texture;
    std::shared_ptr<const PremultipliedRgbaImage> textureImage;

private:
    // A quad per masked part, so that a parent standing in for missing children leaves the drawn ones alone.
    void onMaskChanged() override;
};

}  // namespace vdr
