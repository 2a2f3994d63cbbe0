#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/renderer/buckets/draw_segment.hpp>
#include <vdr/tile/hillshade_bucket_base.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace vdr {

class RenderTarget;

// Position and texture position, both in tile units.
using HillshadeVertex = std::array<std::int16_t, 4>;
using HillshadeVertexVector = gfx::VertexVector<HillshadeVertex>;

// The bucket of a raster-dem tile, uploaded on the render thread. A masked
// tile carries one quad per mask entry; an unmasked one no geometry at all.
class HillshadeBucket final : public HillshadeBucketBase {
public:
    using HillshadeBucketBase::HillshadeBucketBase;
    ~HillshadeBucket() override;

    // Marks the bucket uploaded when the elevation image has pixels.
    void upload(gfx::UploadPass& pass) override;

    // The target the relief was prepared into; empty until prepared.
    std::shared_ptr<RenderTarget> renderTarget;
    const std::shared_ptr<HillshadeVertexVector> sharedVertices = std::make_shared<HillshadeVertexVector>();
    const std::shared_ptr<gfx::IndexVector> sharedIndices = std::make_shared<gfx::IndexVector>();
    DrawSegmentList segments;

protected:
    void onMaskChanged() override;
};

}  // namespace vdr
