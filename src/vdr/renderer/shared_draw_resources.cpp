/*
 * Supplies the constant geometry that frames share: a tile-sized square, its triangle and outline
 * indices, and matching raster and unit squares. The buffers for the square and its triangles are
 * created by the first upload and kept; the static functions build fresh copies on each call.
 * Index lists and segments rely on one corner order, so these have to change together.
 */
#include <vdr/renderer/shared_draw_resources.hpp>

#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>

namespace vdr {

namespace {

constexpr std::int16_t extent = 8192;

// The lengths must match the vertex and index lists the segment is drawn with.
gfx::SegmentVector oneSegment(std::uint32_t vertices, std::uint32_t indices) {
    gfx::Segment segment;
    segment.vertexLength = vertices;
    segment.indexLength = indices;
    return {segment};
}

}  // namespace

SharedDrawResources::SharedDrawResources(std::unique_ptr<gfx::ShaderRegistry> shaders_)
    : shaders(std::move(shaders_)) {}

SharedDrawResources::~SharedDrawResources() = default;

void SharedDrawResources::upload(gfx::UploadPass& pass) {
    // The geometry never changes, so later frames return here and pointers taken to the buffers
    // stay valid.
    if (uploaded)
        return;
    const gfx::VertexVector2S vertices = tileVertices();
    tileVertexBuffer = pass.createVertexBuffer(vertices.getRawData(), vertices.getRawSize() * vertices.getRawCount(),
                                               gfx::BufferUsageType::StaticDraw);
    tileVertexCount = std::uint32_t(vertices.elements());
    const gfx::IndexVector indices = quadTriangleIndices();
    quadIndexBuffer = pass.createIndexBuffer(indices.data(), indices.bytes(), gfx::BufferUsageType::StaticDraw);
    quadIndexCount = std::uint32_t(indices.elements());
    uploaded = true;
}

gfx::VertexVector2S SharedDrawResources::tileVertices() {
    // Corner 0 is the origin, 1 lies along x, 2 along y and 3 is opposite the origin.
    return gfx::VertexVector2S({{0, 0}, {extent, 0}, {0, extent}, {extent, extent}});
}

gfx::IndexVector SharedDrawResources::quadTriangleIndices() {
    // The two triangles share the edge between corners 1 and 2.
    return gfx::IndexVector{0, 1, 2, 1, 2, 3};
}

gfx::IndexVector SharedDrawResources::tileLineStripIndices() {
    // Corner 3 comes before 2 so that the line follows the outline instead of crossing the square;
    // the final 0 closes it, hence five indices for four vertices.
    return gfx::IndexVector{0, 1, 3, 2, 0};
}

gfx::VertexVector<RasterQuadVertex> SharedDrawResources::rasterVertices() {
    return gfx::VertexVector<RasterQuadVertex>({{{0, 0}, {0, 0}},
                                                {{extent, 0}, {extent, 0}},
                                                {{0, extent}, {0, extent}},
                                                {{extent, extent}, {extent, extent}}});
}

gfx::VertexVector2S SharedDrawResources::heatmapTextureVertices() {
    // Uses the same corner order as the tile, so quadTriangleIndices fits this square too.
    return gfx::VertexVector2S({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
}

gfx::SegmentVector SharedDrawResources::tileTriangleSegments() {
    return oneSegment(4, 6);
}

gfx::SegmentVector SharedDrawResources::tileLineStripSegments() {
    return oneSegment(4, 5);
}

gfx::SegmentVector SharedDrawResources::rasterSegments() {
    return oneSegment(4, 6);
}

gfx::SegmentVector SharedDrawResources::heatmapTextureSegments() {
    return oneSegment(4, 6);
}

}  // namespace vdr
