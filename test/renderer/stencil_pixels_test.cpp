/*
 * Draws tile clipping masks and tile content into a framebuffer and checks the pixels read back.
 * Stencil values cannot be seen directly, so two of the tests turn them into palette colours, one
 * full-view fill for each value, and compare the result with a picture made of four quadrants. The
 * others check a tile group that clips its own drawables, an offscreen target with nothing to
 * draw, and the allocations of repeated mask drawing. The tests share a fixture whose start() must
 * run first, because the backend, frame and registry are empty until then.
 */
#include "support/gl_context_fixture.hpp"
#include "support/small_render_tree.hpp"
#include "support/thread_allocations.hpp"
#include "support/tile_mask_support.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_buffer_resource.hpp>
#include <vdr/gl/clipping_mask_program.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/gl_texture.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>
#include <vdr/renderer/clipping_mask_geometry.hpp>
#include <vdr/renderer/frame_draw_context.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/tile_draw_item.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace vdr;

// One colour per stencil value 0..3.
const std::array<QColor, 4> palette{QColor(90, 90, 90), QColor(230, 40, 40), QColor(40, 200, 60), QColor(50, 80, 240)};

// The view split in four: north-west, north-east, south-west, south-east.
QImage quadrants(Size size, const QColor& nw, const QColor& ne, const QColor& sw, const QColor& se) {
    // A new QImage holds undefined pixels, so the four rectangles have to cover it. That needs an
    // even width and height: a width of 65 would give w = 32 and leave column 64 unpainted.
    QImage image(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&image);
    const int w = size.width / 2;
    const int h = size.height / 2;
    painter.fillRect(0, 0, w, h, nw);
    painter.fillRect(w, 0, w, h, ne);
    painter.fillRect(0, h, w, h, sw);
    painter.fillRect(w, h, w, h, se);
    return image;
}

class RendererStencilPixels : public vdr::test::GlContextFixture {
protected:
    // Called at the top of a test, since SetUp does not do it. The order matters: the context
    // comes from the backend, the square is uploaded through the context, and the frame takes
    // references or pointers to all of them.
    void start() {
        backend.emplace(gfx::ContextMode::Unique);
        backend->updateRenderer(size, framebuffer());
        context = &backend->getGlContext();
        square.emplace(*context, backend->defaultSurface());
        registry.emplace();
        // The mask program has to be in the registry before a test draws masks, because the frame
        // finds its shaders only through this registry.
        gl::registerClippingMaskProgram(*registry, gfx::ShaderBuildParameters(1.0f, false));

        TransformState state;
        state.setSize(size);
        state.setCenterZoom(GeoPoint(0, 0), 1);
        matrices.emplace(state);
        // The resources carry plain addresses of the registry and of the square's geometry, so
        // both must stay in place while the frame is in use.
        FrameDrawContext::Resources resources;
        resources.shaders = &*registry;
        resources.clippingMasks = &square->geometry;
        frame.emplace(*context, 1.0f, *backend, MapMode::Continuous, 0, 0, *matrices, resources, 0,
                      std::array<double, 3>{});
    }
    // Takes things down against the order of start(): the frame goes before what it points to, and
    // the backend, which owns the GL context, goes last. Resetting an empty optional does nothing,
    // so this also works when start() was not reached.
    void TearDown() override {
        frame.reset();
        square.reset();
        // The compiled mask programs go while their context lives.
        registry.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // Paints the whole framebuffer in the colour of each stencil value, passing only where the stencil holds it.
    void paintStencilValues();

    std::optional<gl::OpenGLRendererBackend> backend;
    // Borrowed from the backend: null before start() and dangling once the backend is reset.
    gl::GlContext* context = nullptr;
    std::optional<vdr::test::UploadedTileSquare> square;
    std::optional<gfx::ShaderRegistry> registry;
    std::optional<FrameMatrices> matrices;
    std::optional<FrameDrawContext> frame;
};

// Draws over the full view once per palette entry. A pixel with stencil 2 fails the test for 0, 1
// and 3 and takes palette[2]; a value above 3 matches no draw and keeps the colour it had.
void RendererStencilPixels::paintStencilValues() {
    const auto& f = gl();
    // With depth test and blending off, the stencil alone decides whether a pixel is written, and
    // the colour arrives unmixed, which the exact comparisons rely on.
    f.glDisable(GL_DEPTH_TEST);
    f.glDisable(GL_BLEND);
    f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f.glEnable(GL_STENCIL_TEST);
    // The fills must only read the stencil. A write from one of them would change what the next
    // one tests against.
    f.glStencilMask(0);
    f.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    for (std::size_t id = 0; id < palette.size(); ++id) {
        f.glStencilFunc(0x0202 /* GL_EQUAL */, static_cast<gl::GLint>(id), 0xFF);
        fillRect(-1, -1, 1, 1, 0, palette[id]);
    }
    f.glDisable(GL_STENCIL_TEST);
    // These GL calls went past the context's own record of the state, so it is told not to rely on
    // that record for later draws.
    context->markStateDirty();
}

TEST_F(RendererStencilPixels, EachTilesMaskHoldsItsIdInTheStencilBuffer) {
    start();
    frame->renderPass =
        frame->encoder->createRenderPass("main buffer", {backend->defaultSurface(), Color{0, 0, 0, 1}, 1.0f, 0});
    // At zoom 1 around (0, 0) the four tiles of zoom 1 meet in the middle of the view;
    // the south-east one gets no mask.
    const std::vector<WorldTileID> tiles{{0, {1, 0, 0}}, {0, {1, 1, 0}}, {0, {1, 0, 1}}};
    frame->renderTileClippingMasks(tiles);
    ASSERT_EQ(context->checkError(), "");
    for (std::int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(frame->stencilModeForClipping(tiles[k]).ref, k + 1);
    // One draw call per mask, counted before the fills below can add anything.
    EXPECT_EQ(context->renderingStats().drawCalls, 3);

    paintStencilValues();
    const QImage pixels = readPixels();
    save(pixels, "stencil_tile_ids");

    // Ids follow the list: north-west 1, north-east 2, south-west 3. The south-east keeps the 0
    // that the render pass cleared the stencil to.
    const QImage expected = quadrants(size, palette[1], palette[2], palette[3], palette[0]);
    EXPECT_EQ(largestDifference(pixels, expected), 0);
    // Nothing reached the colour buffer while the masks were drawn: no pixel stayed black.
    EXPECT_NE(pixels.pixelColor(0, 0), QColor(0, 0, 0));
}

TEST_F(RendererStencilPixels, MasksDrawnAgainAfterAClearGiveTheNewIds) {
    start();
    frame->renderPass =
        frame->encoder->createRenderPass("main buffer", {backend->defaultSurface(), Color{0, 0, 0, 1}, 1.0f, 0});
    // Starting here, the first two tiles would still fit as 254 and 255, but the third would need
    // 256, which an 8-bit stencil cannot hold.
    frame->nextStencilID = 254;
    // Three ids would pass 255: the stencil is cleared and the tiles get 1, 2 and 3.
    const std::vector<WorldTileID> tiles{{0, {1, 1, 1}}, {0, {1, 0, 0}}, {0, {1, 1, 0}}};
    // The south-east tile comes first in this list, so it gets 1: the order of the list decides
    // the id, not the position in the view.
    frame->renderTileClippingMasks(tiles);
    EXPECT_EQ(context->renderingStats().stencilBufferClears, 1);
    paintStencilValues();
    const QImage pixels = readPixels();
    save(pixels, "stencil_tile_ids_after_clear");
    // South-east 1, north-west 2, north-east 3, south-west without a mask.
    EXPECT_EQ(largestDifference(pixels, quadrants(size, palette[2], palette[3], palette[0], palette[1])), 0);
}

// A full-view quad of one colour, from the drawable's block.
constexpr std::string_view fillVertex = R"glsl(
layout (location = 0) in vec2 a_pos;
void main() {
    gl_Position = vec4(a_pos * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";
constexpr std::string_view fillFragment = R"glsl(
layout (std140) uniform FillDrawableUBO {
    highp vec4 u_color;
};
void main() {
    fragColor = u_color;
}
)glsl";
// The name has to match the block in the fragment shader, and slot 1 is where the test writes each
// drawable's colour.
constexpr gl::ShaderUniformBlockEntry fillBlocks[] = {{"FillDrawableUBO", 1, 1}};
constexpr gl::ShaderAttributeEntry fillAttributes[] = {{"a_pos", 0}};

// The vertex shader stretches the unit square over the whole view, (0, 0) to (-1, -1) and (1, 1)
// to (1, 1), without a tile matrix. Only the stencil can therefore keep a drawable inside its
// tile; without clipping, one colour would cover everything.
TEST_F(RendererStencilPixels, ATileGroupClipsEachDrawableToItsOwnTile) {
    start();
    auto program = gl::GlShaderProgram::create(*context, gfx::ShaderBuildParameters(1, false), "a_pos", fillBlocks, {},
                                               fillAttributes, fillVertex, fillFragment, "");
    const std::vector<WorldTileID> ids{{0, {1, 0, 0}}, {0, {1, 1, 0}}, {0, {1, 0, 1}}};
    // Held by pointer so that a tile keeps its address while the vector grows, as the items are
    // built from references to the tiles.
    std::vector<std::unique_ptr<vdr::test::BareTile>> tiles;
    std::vector<TileDrawItem> items;
    for (const auto& id : ids) {
        tiles.push_back(std::make_unique<vdr::test::BareTile>(OverscaledTileID{1, 0, id.canonical}));
        items.emplace_back(id, *tiles.back());
    }
    // The list points into items, so it is filled only after items has its final size; another
    // emplace_back could move the elements.
    auto stencilTiles = std::make_shared<TileLayerGroup::RenderTiles>();
    for (const auto& item : items)
        stencilTiles->push_back(&item);

    auto group = makeTileLayerGroup(*context, 0, 3, "fill");
    group->setStencilTiles(stencilTiles);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto builder = context->makeDrawableBuilder("tile fill");
        builder->setShader(program);
        builder->setEnableDepth(false);
        builder->setEnableStencil(true);
        builder->setColorMode(gfx::ColorMode::unblended());
        builder->addVertices({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0, 4);
        // One segment starting at vertex 0 and index 0, with 4 vertices and the 6 indices of the
        // two triangles given below.
        const gfx::SegmentVector segments{{0, 0, 4, 6, 0}};
        builder->setSegmentsFromIndexVector({}, {0, 1, 2, 1, 3, 2}, segments.data(), segments.size());
        builder->flush(*context);
        auto drawable = std::move(builder->takeDrawables().at(0));
        // Tile k gets palette[k + 1], the same colour the stencil value k + 1 has in the other
        // tests.
        const QColor& c = palette[k + 1];
        const std::array<float, 4> color{float(c.redF()), float(c.greenF()), float(c.blueF()), 1};
        drawable->mutableUniformBuffers().createOrUpdate(1, color, *context);
        const OverscaledTileID tile{1, 0, ids[k].canonical};
        drawable->setTileID(tile);
        group->addDrawable(RenderPass::Opaque, tile, std::move(drawable));
    }

    {
        // The scope ends the upload pass before the render pass is created.
        auto upload = frame->encoder->createUploadPass("layerGroup-upload", backend->defaultSurface());
        group->upload(*upload);
    }
    // The clear colour is palette[0], so the south-east quadrant, which has no tile, shows it
    // unless a drawable spills over.
    frame->renderPass = frame->encoder->createRenderPass(
        "main buffer",
        {backend->defaultSurface(),
         Color{float(palette[0].redF()), float(palette[0].greenF()), float(palette[0].blueF()), 1.0f}, 1.0f, 0});
    // Has to be the pass the drawables were added under.
    frame->pass = RenderPass::Opaque;
    vdr::test::SmallScene scene;
    group->render(scene, *frame);
    // The test draws no masks itself, so three ids here mean that the group's render did it from
    // its stencil tiles.
    EXPECT_EQ(frame->clipIDs.size(), 3u);
    frame->renderPass.reset();
    ASSERT_EQ(context->checkError(), "");

    const QImage pixels = readPixels();
    save(pixels, "tile_group_clipped_fills");
    const QImage expected = quadrants(size, palette[1], palette[2], palette[3], palette[0]);
    // One step of difference is allowed because the colours travel through floats and are rounded
    // back to bytes.
    EXPECT_LE(largestDifference(pixels, expected), 1);
}

TEST_F(RendererStencilPixels, ATargetWithoutGroupsIsClearedToOpaqueBlackAndPresented) {
    start();
    RenderTarget target(*context, 8, 6, gfx::TextureChannelDataType::UnsignedByte);
    vdr::test::SmallScene scene;
    const vdr::test::SmallRenderTree tree{RenderTreeParameters{}};
    target.render(scene, tree, *frame);
    // The target ends the pass it opened, leaving none behind in the shared frame.
    EXPECT_EQ(frame->renderPass, nullptr);
    const PremultipliedRgbaImage image = target.getOffscreenSurface().readStillImage();
    ASSERT_EQ(image.size.width, 8u);
    ASSERT_EQ(image.size.height, 6u);
    // Walks the 8 * 6 * 4 = 192 bytes one RGBA pixel at a time; a failure prints the byte offset
    // of the pixel.
    for (std::size_t k = 0; k < image.bytes(); k += 4) {
        ASSERT_EQ(image.data[k], 0) << k;
        ASSERT_EQ(image.data[k + 1], 0) << k;
        ASSERT_EQ(image.data[k + 2], 0) << k;
        ASSERT_EQ(image.data[k + 3], 255) << k;
    }
    // The layers that own the target sample what it drew.
    const auto texture = std::dynamic_pointer_cast<gl::GlTexture>(target.getTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->getTextureName(), 0u);
    EXPECT_EQ(texture->getSize(), (Size{8, 6}));
    EXPECT_EQ(texture->getSamplerConfiguration().filter, gfx::TextureFilterType::Linear);
    EXPECT_EQ(context->checkError(), "");
}

}  // namespace

// The groups of a frame clip to one tile set after another; redrawing the masks costs no more than the ids kept.
TEST_F(RendererStencilPixels, RedrawnMasksAllocateOnlyTheirIds) {
    start();
    frame->renderPass =
        frame->encoder->createRenderPass("main buffer", {backend->defaultSurface(), Color{0, 0, 0, 1}, 1.0f, 0});
    std::vector<std::unique_ptr<vdr::test::BareTile>> tiles;
    std::vector<TileDrawItem> items;
    items.reserve(6);
    for (std::uint32_t k = 0; k < 6; ++k) {
        // Six different tiles of zoom 2: k = 3 gives x 3, y 0 and k = 5 gives x 1, y 1. The two
        // lists made from them share no tile, so switching between them calls for new masks.
        const CanonicalTileID id{2, k % 4, k / 4};
        tiles.push_back(std::make_unique<vdr::test::BareTile>(OverscaledTileID{2, 0, id}));
        items.emplace_back(WorldTileID{0, id}, *tiles.back());
    }
    const auto listOf = [&](std::size_t first) {
        auto list = std::make_shared<std::vector<const TileDrawItem*>>();
        for (std::size_t k = first; k < first + 3; ++k)
            list->push_back(&items[k]);
        return std::shared_ptr<const std::vector<const TileDrawItem*>>(std::move(list));
    };
    const auto one = listOf(0);
    const auto other = listOf(3);
    // Past every stencil id once, so that each id's vertex arrays exist.
    for (int i = 0; i < 300; ++i)
        frame->renderTileClippingMasks(i % 2 ? other : one);
    // Counting starts after the warm-up, whose 300 rounds of 3 masks use 900 ids and so run
    // through the 8-bit range several times.
    const std::uint64_t before = vdr::test::threadAllocations();
    for (int i = 0; i < 10; ++i)
        frame->renderTileClippingMasks(i % 2 ? other : one);
    const std::uint64_t allocations = vdr::test::threadAllocations() - before;
    EXPECT_LE(allocations, 10u * 3u) << "one entry an id";
    ASSERT_EQ(context->checkError(), "");
    // The last round has i = 9, which is odd, so the current masks are those of items 3 to 5. The
    // first id depends on the earlier rounds and is not fixed here; the ids must only be above 0,
    // the value of unmasked pixels, and consecutive.
    const std::int32_t first = frame->stencilModeForClipping(items[3].id).ref;
    EXPECT_GT(first, 0);
    EXPECT_EQ(frame->stencilModeForClipping(items[4].id).ref, first + 1);
    EXPECT_EQ(frame->stencilModeForClipping(items[5].id).ref, first + 2);
}
