#pragma once

#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_attribute.hpp>
#include <vdr/util/mat4.hpp>

#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class CompiledShader;
class Context;
class IndexBufferResource;
class VertexBufferResource;
}  // namespace gfx

// The tile square the stencil clipping masks are drawn with: the uploaded tile
// vertices (one position a vertex), the indices of its two triangles and their
// segments. Lives as long as the buffers it points to; render thread only.
class ClippingMaskGeometry {
public:
    ClippingMaskGeometry();
    ~ClippingMaskGeometry();
    ClippingMaskGeometry(const ClippingMaskGeometry&) = delete;
    ClippingMaskGeometry& operator=(const ClippingMaskGeometry&) = delete;

    // Draws the square, moved by `matrix`, into the stencil buffer as `id`, touching neither colour
    // nor depth. `program` is the registry's clipping-mask program; other backends draw nothing.
    void draw(gfx::Context& context, gfx::CompiledShader& program, const mat4& matrix, std::int32_t id);

    const gfx::VertexBufferResource* vertices = nullptr;
    gfx::AttributeDataType vertexType = 9;  // two 16-bit integers
    std::uint32_t vertexStride = 4;
    const gfx::IndexBufferResource* indices = nullptr;
    gfx::SegmentVector segments;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
