#include "support/gl_context_fixture.hpp"

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/context.hpp>
#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/layers/custom_drawable_toolkit.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/tile_layer_group.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/style/layers/custom_drawable_layer_impl.hpp>
#include <vdr/style/layers/custom_layer.hpp>
#include <vdr/style/layers/custom_layer_delegate.hpp>
#include <vdr/style/layers/generated/background_layer.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/unique_id.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vdr;

constexpr gl::GLenum framebufferBinding = 0x8CA6;

// Clears the left quarter of the map's framebuffer red, then leaves the GL
// state as badly as it can: its own framebuffer bound, a 1 x 1 viewport and
// scissor, no colour writes, blending to zero, depth and stencil tests that
// never pass, both faces culled, another texture unit and clear colour.
class MessyHost final : public style::CustomLayerDelegate {
public:
    explicit MessyHost(const gl::GlFunctions& gl_) : gl(gl_) {}

    void initialize() override {
        gl.glGenRenderbuffers(1, &renderbuffer);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
    void render(const style::CustomLayerRenderState& state) override {
        gl::GLint bound = 0;
        gl.glGetIntegerv(framebufferBinding, &bound);
        boundFramebuffers.push_back(bound);
        const auto width = static_cast<gl::GLsizei>(state.width);
        const auto height = static_cast<gl::GLsizei>(state.height);
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(0, 0, width / 4, height);
        gl.glClearColor(1, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);

        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(0, 0, 1, 1);
        gl.glScissor(0, 0, 1, 1);
        gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_ZERO, GL_ZERO);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_NEVER);
        gl.glEnable(GL_STENCIL_TEST);
        gl.glStencilFunc(GL_NEVER, 1, 0xFF);
        gl.glEnable(GL_CULL_FACE);
        gl.glCullFace(GL_FRONT_AND_BACK);
        gl.glActiveTexture(GL_TEXTURE0 + 3);
        gl.glClearColor(0, 1, 0, 1);
        gl.glUseProgram(0);
        ++renders;
    }
    void contextLost() override {}
    void deinitialize() override {
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteRenderbuffers(1, &renderbuffer);
    }

    const gl::GlFunctions& gl;
    gl::GLuint framebuffer = 0;
    gl::GLuint renderbuffer = 0;
    std::vector<gl::GLint> boundFramebuffers;
    int renders = 0;
};

// A translucent-pass drawable of the unit square (0, 0)-(1, 1) as two triangles, textured white,
// drawn with the named group shader.
gfx::DrawableBuilder::Drawables buildWhiteUnitQuad(CustomDrawableToolkit& toolkit, const char* name, const char* shader) {
    auto& context = toolkit.context;
    auto white = context.makeTexture();
    const std::uint8_t texel[] = {255, 255, 255, 255};
    white->upload(texel, {1, 1});
    toolkit.currentBuilder = context.makeDrawableBuilder(name);
    auto& builder = *toolkit.currentBuilder;
    builder.setShader(context.findGroupShader(toolkit.shaders, shader));
    builder.setRenderPass(2);
    builder.setEnableDepth(false);
    builder.setColorMode(gfx::ColorMode::unblended());
    builder.setTexture(white, 0);
    builder.addVertices({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0, 4);
    const gfx::SegmentVector segments{{0, 0, 4, 6, 0}};
    builder.setSegmentsFromIndexVector({}, {0, 1, 2, 1, 3, 2}, segments.data(), segments.size());
    builder.flush(context);
    return builder.takeDrawables();
}

// Builds, once, a blue quad over the middle half of the view with the engine's custom geometry shader.
class MiddleQuad final : public style::CustomDrawableDelegate {
public:
    void initialize() override {}
    void update(CustomDrawableToolkit& toolkit) override {
        auto& group = static_cast<TileLayerGroup&>(*toolkit.layerGroup);
        if (group.getDrawableCount() != 0)
            return;
        auto& context = toolkit.context;
        auto drawables = buildWhiteUnitQuad(toolkit, "quad", "CustomGeometryShader");
        ASSERT_EQ(drawables.size(), 1u);
        // x in 0..1 to -0.5..0.5, y in 0..1 to -1..1, column by column.
        const struct {
            std::array<float, 16> matrix;
            std::array<float, 4> color;
        } block{{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -0.5f, -1, 0, 1}, {0, 0, 1, 1}};
        static_assert(sizeof(block) == 80);
        drawables.front()->mutableUniformBuffers().createOrUpdate(3, block, context);
        group.addDrawable(RenderPass::Translucent, OverscaledTileID{}, std::move(drawables.front()));
    }
    void deinitialize() override {}
};

// Builds, once, a white icon quad on the view's centre with the engine's custom symbol icon
// shader, placed by the toolkit's drawing options: anchor, angle and a fixed screen size.
class CentredIcon final : public style::CustomDrawableDelegate {
public:
    CentredIcon(std::array<float, 2> anchor_, float angle_) : anchor(anchor_), angle(angle_) {}
    void initialize() override {}
    void update(CustomDrawableToolkit& toolkit) override {
        auto& group = static_cast<TileLayerGroup&>(*toolkit.layerGroup);
        if (group.getDrawableCount() != 0)
            return;
        auto& options = toolkit.drawingOptions;
        options.anchor = anchor;
        options.angleDegrees = angle;
        options.scaleWithMap = true;
        auto& context = toolkit.context;
        // For the icon shader the vertices are the point (0, 0) with the corner in the low bit of
        // each coordinate.
        auto drawables = buildWhiteUnitQuad(toolkit, "icon", "CustomSymbolIconShader");
        ASSERT_EQ(drawables.size(), 1u);
        struct Block {
            std::array<float, 16> matrix;
            std::array<float, 2> extrudeScale;
            std::array<float, 2> anchor;
            float angleDegrees;
            std::int32_t scaleWithMap;
            std::int32_t pitchWithMap;
            float cameraToCenterDistance;
            float aspectRatio;
            std::array<float, 3> pad;
        };
        static_assert(sizeof(Block) == 112);
        Block block{};
        for (std::size_t i = 0; i < 16; ++i)
            block.matrix[i] = static_cast<float>(options.matrix[i]);
        // Half a unit of clip space wide and a quarter high for each unit of extrusion.
        block.extrudeScale = {0.5f, 0.25f};
        block.anchor = options.anchor;
        block.angleDegrees = options.angleDegrees;
        block.scaleWithMap = options.scaleWithMap ? 1 : 0;
        block.pitchWithMap = options.pitchWithMap ? 1 : 0;
        block.cameraToCenterDistance = 1;
        block.aspectRatio = 1;
        drawables.front()->mutableUniformBuffers().createOrUpdate(1, block, context);
        group.addDrawable(RenderPass::Translucent, OverscaledTileID{}, std::move(drawables.front()));
    }
    void deinitialize() override {}

    std::array<float, 2> anchor;
    float angle;
};

class RendererRealFrameCustomLayers : public vdr::test::GlContextFixture {
protected:
    void start(bool backgroundAsColor = true) {
        backend.emplace(gfx::ContextMode::Unique);
        // A unique context lets the scene clear to the bottom background, as the map's renderer does.
        renderer.emplace(*backend, 1.0f, std::make_unique<RenderScene>(backgroundAsColor, pool, std::nullopt));
    }
    void frame(std::vector<Immutable<style::Layer::Impl>> layers) {
        auto u = std::make_shared<UpdateParameters>();
        u->styleLoaded = true;
        u->spritesLoaded = true;
        u->timePoint = time += 16000000;
        u->transformState.setSize(size);
        u->transformState.setCenterZoom(GeoPoint(0, 0), 2);
        u->layers = std::make_shared<const UpdateParameters::LayerList>(std::move(layers));
        u->sources = std::make_shared<const UpdateParameters::SourceList>();
        u->images = std::make_shared<const UpdateParameters::ImageList>();
        backend->updateRenderer(size, framebuffer());
        renderer->render(u);
    }
    void TearDown() override {
        renderer.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // Red, blue and the clear colour in quarters, halves and quarters from the left.
    static QImage expected(QColor clear) {
        QImage image(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(image.rect(), clear);
        painter.fillRect(0, 0, size.width / 4, size.height, QColor(255, 0, 0));
        painter.fillRect(size.width / 4, 0, size.width / 2, size.height, QColor(0, 0, 255));
        painter.end();
        return image;
    }

    TaggedScheduler pool{util::nextUniqueId(), Scheduler::background()};
    std::optional<gl::OpenGLRendererBackend> backend;
    std::optional<Renderer> renderer;
    std::int64_t time = 0;
};

TEST_F(RendererRealFrameCustomLayers, TheNextDrawableAndTheNextFrameDrawRightWhateverStateTheHostLeft) {
    start();
    auto host = std::make_unique<MessyHost>(gl());
    MessyHost* seen = host.get();
    const auto custom = style::CustomLayer("host", std::move(host)).impl();
    const Immutable<style::Layer::Impl> quad =
        makeMutable<style::CustomDrawableLayerImpl>("quad", std::make_shared<MiddleQuad>());

    for (int i = 0; i < 3; ++i) {
        frame({custom, quad});
        const QImage rendered = readPixels();
        if (i == 0)
            save(rendered, "veldra_custom_layer_state");
        EXPECT_LE(largestDifference(rendered, expected(QColor(0, 0, 0))), 1) << "frame " << i;
    }
    EXPECT_EQ(seen->renders, 3);
    // The host always finds the map's own framebuffer bound.
    EXPECT_EQ(seen->boundFramebuffers, (std::vector<gl::GLint>(3, static_cast<gl::GLint>(framebuffer()))));
    EXPECT_EQ(backend->getGlContext().checkError(), "");
}

TEST_F(RendererRealFrameCustomLayers, ABackgroundLayerDrawnAfterTheHostsMessStillFillsTheView) {
    // Not folded into the clear colour: the background is drawn as a layer every frame.
    start(false);
    auto host = std::make_unique<MessyHost>(gl());
    MessyHost* seen = host.get();
    style::BackgroundLayer background("bg");
    background.setBackgroundColor(Color{0, 1, 0, 1});
    const auto bg = background.impl();
    const auto custom = style::CustomLayer("host", std::move(host)).impl();
    const Immutable<style::Layer::Impl> quad =
        makeMutable<style::CustomDrawableLayerImpl>("quad", std::make_shared<MiddleQuad>());
    // From the second frame on the background is the first draw after the host left its state.
    for (int i = 0; i < 3; ++i) {
        frame({bg, custom, quad});
        const QImage rendered = readPixels();
        if (i == 2)
            save(rendered, "veldra_custom_layer_background");
        EXPECT_LE(largestDifference(rendered, expected(QColor(0, 255, 0))), 1) << "frame " << i;
    }
    EXPECT_EQ(seen->renders, 3);
    EXPECT_EQ(backend->getGlContext().checkError(), "");
}

TEST_F(RendererRealFrameCustomLayers, AnIconQuadFollowsItsAnchorAndTurnsClockwise) {
    struct Case {
        std::array<float, 2> anchor;
        float angle;
        // The white rectangle in pixels, top row first: x, y, width, height.
        QRect expected;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, 0, QRect(16, 18, 32, 12)},
        // The point at the quad's (-1, -1) corner: the quad lies up and right of it.
        {{0, 0}, 0, QRect(32, 12, 32, 12)},
        // Turned a quarter clockwise on screen: right and down of the point.
        {{0, 0}, 90, QRect(32, 24, 16, 24)},
        {{0.5f, 0.5f}, 90, QRect(24, 12, 16, 24)},
    };
    for (const Case& c : cases) {
        start();
        const Immutable<style::Layer::Impl> icon =
            makeMutable<style::CustomDrawableLayerImpl>("icon", std::make_shared<CentredIcon>(c.anchor, c.angle));
        frame({icon});
        const QImage rendered = readPixels();
        save(rendered,
             "veldra_custom_icon_" + std::to_string(int(c.anchor[0] * 10)) + "_" + std::to_string(int(c.angle)));
        QImage reference(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
        reference.fill(QColor(0, 0, 0));
        QPainter painter(&reference);
        painter.fillRect(c.expected, QColor(255, 255, 255));
        painter.end();
        EXPECT_LE(largestDifference(rendered, reference), 1) << "anchor " << c.anchor[0] << ", angle " << c.angle;
        EXPECT_EQ(backend->getGlContext().checkError(), "");
        renderer.reset();
        backend.reset();
    }
}

}  // namespace
