/*
 * Draws a tile's debug border with a real GL context and compares chosen pixels with a picture
 * painted by QPainter. The tile stub supplies only flags and empty draw data, and the render item
 * turns it into one drawable in the border group. That group is uploaded first and then drawn in a
 * translucent pass into the fixture's framebuffer. The pixels are read back once the pass has
 * ended.
 */
#include "support/gl_context_fixture.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/frame_matrices.hpp>
#include <vdr/renderer/source_prepare_parameters.hpp>
#include <vdr/renderer/sources/tile_source_render_item.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

using namespace vdr;

class BorderTile final : public Tile {
public:
    explicit BorderTile(const OverscaledTileID& id_) : Tile(Kind::Geometry, id_, "roads", nullptr) {
        // A border is made only for a tile that rendered layers use, so the flag must be set
        // before the draw item is prepared.
        renderable = loaded = usedByRenderedLayers = true;
    }
    std::unique_ptr<TileDrawData> createRenderSnapshot() override { return std::make_unique<TileDrawData>(); }
    void cancel() override {}
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override { return true; }
};

class TileDebugPixels : public vdr::test::GlContextFixture {};

}  // namespace

// The tile of zoom 4 around the camera's centre at zoom 0 is 32 pixels wide: x 16 to 48, y 8 to 40.
TEST_F(TileDebugPixels, ATilesBorderIsDrawnInRedAroundIt) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    backend.updateRenderer(size, framebuffer());
    gl::GlContext& context = backend.getGlContext();
    gfx::ShaderRegistry registry;
    gl::registerBuiltinShaderGroups(registry, gfx::ShaderBuildParameters(1.0f, false));

    TransformState state;
    state.setSize(size);
    // Column and row 7.5 of 16 are the tile's middle, so it lands on the middle of the viewport:
    // longitude 7.5 / 16 * 360 - 180 = -11.25, latitude about 11.2. The expected square
    // accordingly has its middle at (32, 24).
    const double n = 16;
    const double latitude = std::atan(std::sinh(std::numbers::pi * (1 - 2 * 7.5 / n))) * 180 / std::numbers::pi;
    state.setCenterZoom(GeoPoint(latitude, 7.5 / n * 360 - 180), 0);
    const FrameMatrices matrices(state);

    BorderTile tile({4, 0, {4, 7, 7}});
    auto items = std::make_shared<std::vector<TileDrawItem>>();
    items->emplace_back(WorldTileID{0, tile.id.canonical}, tile);
    // 0x02 is the option bit for the border; the frame context below gets the same value.
    items->back().prepare(SourcePrepareParameters{matrices, 0x02, nullptr, "roads"});

    FrameDrawContext::Resources resources;
    resources.shaders = &registry;
    {
        FrameDrawContext frame(context, 1.0f, backend, MapMode::Continuous, 0x02, 0, matrices, resources, 0,
                               std::array<double, 3>{});
        RenderItem::DebugLayerGroups groups;
        TileSourceRenderItem(items, "roads").updateDebugDrawables(groups, frame);
        ASSERT_EQ(groups.count(2), 1u);
        ASSERT_EQ(groups.at(2)->getDrawableCount(), 1u);
        {
            // The inner scope ends the upload pass before the render pass starts.
            auto upload = frame.encoder->createUploadPass("upload", backend.defaultSurface());
            groups.at(2)->upload(*upload);
        }
        // The clear colour is transparent, as is the fill of the expected picture, so pixels off
        // the border compare equal.
        frame.renderPass =
            frame.encoder->createRenderPass("main buffer", {backend.defaultSurface(), Color{0, 0, 0, 0}, 1.0f, 0});
        frame.pass = RenderPass::Translucent;
        vdr::test::SmallScene scene;
        groups.at(2)->render(scene, frame);
        frame.renderPass.reset();
    }
    ASSERT_EQ(context.checkError(), "");

    const QImage pixels = readPixels();
    save(pixels, "tile_debug_border");
    QImage expected(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        // The 4-pixel pen reaches about 2 pixels to each side of the rectangle's lines: x = 47
        // lies on the right one, x = 44 is clear of it.
        painter.setPen(QPen(QColor(255, 0, 0), 4));
        painter.drawRect(16, 8, 32, 32);
    }
    // Away from the corners, where wide lines may end differently.
    const int samples[][2] = {{16, 24}, {48, 24}, {32, 8},  {32, 40}, {32, 24}, {5, 24}, {58, 24},
                              {32, 2},  {32, 46}, {20, 20}, {44, 30}, {16, 14}, {47, 35}};
    for (const auto& [x, y] : samples)
        EXPECT_EQ(pixels.pixelColor(x, y), expected.pixelColor(x, y)) << x << "," << y;
}
