#pragma once

#include <vdr/gfx/index_vector.hpp>
#include <vdr/gfx/segment.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/util/size.hpp>

#include <array>

#include <cstdint>
#include <memory>

namespace vdr {

namespace gfx {
class IndexBufferResource;
class ShaderRegistry;
class UploadPass;
class VertexBufferResource;
}  // namespace gfx

// Position and texture position of a full-tile raster quad, in tile units.
struct RasterQuadVertex {
    std::array<std::int16_t, 2> position;
    std::array<std::int16_t, 2> texturePosition;
};

// The renderer's constant geometry (the tile square and its two triangles),
// uploaded once, with the shader registry and what the frame needs to know of
// the backend. The static builders make the lists layers use for full-tile
// quads. Render thread only.
class SharedDrawResources {
public:
    explicit SharedDrawResources(std::unique_ptr<gfx::ShaderRegistry> shaders);
    ~SharedDrawResources();
    SharedDrawResources(const SharedDrawResources&) = delete;
    SharedDrawResources& operator=(const SharedDrawResources&) = delete;

    // Sends the tile square and its triangle indices to the GPU; once.
    void upload(gfx::UploadPass& pass);

    static gfx::VertexVector2S tileVertices();
    static gfx::IndexVector quadTriangleIndices();
    static gfx::IndexVector tileLineStripIndices();
    static gfx::VertexVector<RasterQuadVertex> rasterVertices();
    static gfx::VertexVector2S heatmapTextureVertices();
    static gfx::SegmentVector tileTriangleSegments();
    static gfx::SegmentVector tileLineStripSegments();
    static gfx::SegmentVector rasterSegments();
    static gfx::SegmentVector heatmapTextureSegments();

    std::uint32_t tileVertexCount = 0;
    std::unique_ptr<gfx::VertexBufferResource> tileVertexBuffer;
    std::uint32_t quadIndexCount = 0;
    std::unique_ptr<gfx::IndexBufferResource> quadIndexBuffer;
    // Set by the renderer every frame from the render tree.
    bool has3D = false;
    bool uploaded = false;
    // The backend's default surface, set by the renderer.
    Size backendSize;
    std::unique_ptr<gfx::ShaderRegistry> shaders;
    gfx::SegmentVector tileTriangleSegments_ = tileTriangleSegments();
};

}  // namespace vdr
