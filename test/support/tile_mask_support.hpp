#pragma once

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/drawable_tweaker.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdr::test {

// A tile without data, for render tiles that only need their id.
class BareTile final : public Tile {
public:
    explicit BareTile(const OverscaledTileID& id) : Tile(Kind::Geometry, id, "source", nullptr) {}
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return false; }
};

// The tile square in GL buffers, as the renderer's static resources hold it, ready to draw masks with.
struct UploadedTileSquare {
    UploadedTileSquare(gl::GlContext& context, gfx::RenderSurface& surface) {
        const std::int16_t square[] = {0, 0, 8192, 0, 0, 8192, 8192, 8192};
        const std::uint16_t triangles[] = {0, 1, 2, 1, 2, 3};
        auto recorder = context.makeCommandRecorder();
        auto upload = recorder->createUploadPass("upload", surface);
        vertices = upload->createVertexBuffer(square, sizeof(square), gfx::BufferUsageType::StaticDraw);
        indices = upload->createIndexBuffer(triangles, sizeof(triangles), gfx::BufferUsageType::StaticDraw);
        geometry.vertices = vertices.get();
        geometry.indices = indices.get();
        geometry.segments = {{0, 0, 4, 6, 0}};
    }

    std::unique_ptr<gfx::VertexBufferResource> vertices;
    std::unique_ptr<gfx::IndexBufferResource> indices;
    ClippingMaskGeometry geometry;
};

// Notes the drawables it was set up for and counts its runs.
class CountingDrawableTweaker final : public DrawableTweaker {
public:
    void init(gfx::Drawable& drawable) override { initialised.push_back(drawable.getName()); }
    void execute(gfx::Drawable&, FrameDrawContext&) override { executed++; }

    std::vector<std::string> initialised;
    int executed = 0;
};

}  // namespace vdr::test
