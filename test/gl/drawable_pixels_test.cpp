#include "support/gl_context_fixture.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/draw_frame.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/texture2d.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gfx/upload_pass.hpp>
#include <vdr/gfx/vertex_attribute_array.hpp>
#include <vdr/gfx/vertex_vector.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_drawable.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>
#include <vdr/util/tile_id.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using namespace vdr;

class GlRealContextDrawables : public vdr::test::GlContextFixture {};

// Draws without depth or stencil: the drawables here turn both off.
class PlainFrame final : public gfx::DrawFrame {
public:
    gfx::DepthMode depthModeForSublayer(std::uint8_t, bool) const override { return gfx::DepthMode::disabled(); }
    gfx::DepthMode depthModeFor3D() const override { return gfx::DepthMode::disabled(); }
    gfx::StencilMode stencilModeForClipping(const WorldTileID&) const override { return gfx::StencilMode::disabled(); }
};

// Positions in 0..1 scaled and moved by the drawable's block; the texture times a per-vertex colour.
constexpr std::string_view vertexBody = R"glsl(
layout (std140) uniform QuadDrawableUBO {
    highp vec4 u_scale_offset;
};
layout (location = 0) in vec2 a_pos;
layout (location = 1) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_pos;
    v_color = a_color;
    gl_Position = vec4(a_pos * u_scale_offset.xy + u_scale_offset.zw, 0.0, 1.0);
}
)glsl";
constexpr std::string_view fragmentBody = R"glsl(
uniform sampler2D u_image;
in vec2 v_uv;
in vec4 v_color;
void main() {
    fragColor = texture(u_image, v_uv) * v_color;
}
)glsl";
constexpr gl::ShaderUniformBlockEntry blocks[] = {{"QuadDrawableUBO", 1, 1}};
constexpr gl::ShaderTextureEntry samplers[] = {{"u_image", 0}};
constexpr gl::ShaderAttributeEntry attributes[] = {{"a_pos", 0}, {"a_color", 1}};

struct Scene {
    explicit Scene(gl::GlContext& context_) : context(context_) {
        program = gl::GlShaderProgram::create(context, gfx::ShaderBuildParameters(1, false), "a_pos", blocks, samplers,
                                              attributes, vertexBody, fragmentBody, "");
    }

    // A unit square scaled and moved by (sx, sy, dx, dy), sampling the texture times the colour.
    std::unique_ptr<gfx::Drawable> quad(std::shared_ptr<gfx::Texture2D> texture, std::array<float, 4> color,
                                        std::array<float, 4> placement) {
        auto builder = context.makeDrawableBuilder("quad");
        builder->setShader(program);
        builder->setEnableDepth(false);
        builder->setColorMode(gfx::ColorMode::unblended());
        builder->setTexture(std::move(texture), 0);
        auto colors = context.makeVertexAttributeArray();
        colors->set(1, -1, 28, 1)->getItems()[0] = color;
        builder->setVertexAttributes(colors);
        builder->addVertices({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0, 4);
        const gfx::SegmentVector segments{{0, 0, 4, 6, 0}};
        builder->setSegmentsFromIndexVector({}, {0, 1, 2, 1, 3, 2}, segments.data(), segments.size());
        builder->flush(context);
        auto drawables = builder->takeDrawables();
        auto drawable = std::move(drawables.at(0));
        drawable->mutableUniformBuffers().createOrUpdate(1, placement, context);
        return drawable;
    }

    // Uploads and draws into a fresh transparent surface and reads it back, top row first.
    QImage render(std::vector<std::unique_ptr<gfx::Drawable>>& drawables, std::uint32_t width, std::uint32_t height) {
        surface = context.makeOffscreenSurface(width, height, gfx::TextureChannelDataType::UnsignedByte);
        {
            auto recorder = context.makeCommandRecorder();
            {
                auto upload = recorder->createUploadPass("upload", *surface);
                for (auto& drawable : drawables)
                    static_cast<gl::GlDrawable&>(*drawable).upload(*upload);
            }
            auto pass = recorder->createRenderPass("draw", {*surface, Color{0, 0, 0, 0}, 1.0f, 0});
            PlainFrame frame;
            for (auto& drawable : drawables)
                drawable->draw(frame);
        }
        const PremultipliedRgbaImage image = surface->readStillImage();
        return QImage(image.data.get(), static_cast<int>(width), static_cast<int>(height),
                      QImage::Format_RGBA8888_Premultiplied)
            .copy();
    }

    gl::GlContext& context;
    std::shared_ptr<gl::GlShaderProgram> program;
    std::unique_ptr<gfx::OffscreenSurface> surface;
};

TEST_F(GlRealContextDrawables, BuiltDrawablesDrawTheirTextureColourAndBlockOnEs) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    Scene scene(context);
    // 2 x 2 texels, bottom row first as GL stores them: red, green / blue, white.
    const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto texture = context.makeTexture();
    texture->upload(texels, {2, 2});
    std::vector<std::unique_ptr<gfx::Drawable>> drawables;
    // Left half of the surface, and a half-bright copy on the right half.
    drawables.push_back(scene.quad(texture, {1, 1, 1, 1}, {1, 2, -1, -1}));
    drawables.push_back(scene.quad(texture, {0.5f, 0.5f, 0.5f, 1}, {1, 2, 0, -1}));
    const QImage rendered = scene.render(drawables, 16, 16);
    save(rendered, "veldra_gl_drawables");

    QImage reference(16, 16, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(Qt::transparent);
    QPainter painter(&reference);
    for (int copy = 0; copy < 2; ++copy) {
        const int x = copy * 8;
        const int level = copy == 0 ? 255 : 128;
        painter.fillRect(x, 8, 4, 8, QColor(level, 0, 0));  // texel row 0 at the bottom
        painter.fillRect(x + 4, 8, 4, 8, QColor(0, level, 0));
        painter.fillRect(x, 0, 4, 8, QColor(0, 0, level));
        painter.fillRect(x + 4, 0, 4, 8, QColor(level, level, level));
    }
    painter.end();
    EXPECT_LE(largestDifference(rendered, reference), 1);
    EXPECT_EQ(context.checkError(), "");

    // Nothing changed: the next frame uploads no byte.
    const auto before = context.renderingStats().totalBufferUpdateBytes;
    const auto buffers = context.renderingStats().totalBuffers;
    scene.render(drawables, 16, 16);
    EXPECT_EQ(context.renderingStats().totalBufferUpdateBytes, before);
    EXPECT_EQ(context.renderingStats().totalBuffers, buffers);
}

TEST_F(GlRealContextDrawables, AnAlphaTextureUploadsAndSamplesOnEs) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    Scene scene(context);
    // Four texels in one row of an odd width: unpacking must not assume 4-byte rows.
    const std::uint8_t alphas[] = {0, 64, 128, 255, 0, 64, 128, 255};
    auto texture = context.makeTexture();
    texture->setFormat(gfx::TexturePixelType::Alpha, gfx::TextureChannelDataType::UnsignedByte);
    texture->upload(alphas, {4, 2});
    std::vector<std::unique_ptr<gfx::Drawable>> drawables;
    drawables.push_back(scene.quad(texture, {1, 1, 1, 1}, {2, 2, -1, -1}));
    const QImage rendered = scene.render(drawables, 8, 4);
    save(rendered, "veldra_gl_alpha_texture");
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 4; ++y) {
            const QRgb pixel = rendered.pixel(x, y);
            EXPECT_NEAR(qAlpha(pixel), alphas[x / 2], 1) << x << "," << y;
            EXPECT_EQ(qRed(pixel), 0) << "an alpha texture samples as (0, 0, 0, a)";
        }
    }
    EXPECT_EQ(context.checkError(), "");
}

// Vertices shared between drawables: a colour 8 bytes into each 24-byte element.
struct SharedVertex {
    std::array<float, 2> unused;
    std::array<float, 4> color;
};

// A one-pixel white texture, so that a quad shows its vertex colour.
std::shared_ptr<gfx::Texture2D> whitePixel(gl::GlContext& context) {
    const std::uint8_t white[] = {255, 255, 255, 255};
    auto texture = context.makeTexture();
    texture->upload(white, {1, 1});
    return texture;
}

// The surface's left and right halves, white quads whose colour each reads from the shared view.
std::vector<std::unique_ptr<gfx::Drawable>> halvesReading(
    Scene& scene, const std::shared_ptr<gfx::VertexVector<SharedVertex>>& shared) {
    auto texture = whitePixel(scene.context);
    std::vector<std::unique_ptr<gfx::Drawable>> drawables;
    for (float x : {-1.0f, 0.0f}) {
        drawables.push_back(scene.quad(texture, {0, 0, 0, 1}, {1, 2, x, -1}));
        drawables.back()->getVertexAttributes()->get(1)->setSharedRawData(shared, 8, 0, sizeof(SharedVertex), 28);
    }
    return drawables;
}

// Both halves reading one view of four vertices in a light green.
struct SharedViewScene {
    gl::OpenGLRendererBackend backend{gfx::ContextMode::Unique};
    gl::GlContext& context = backend.getGlContext();
    Scene scene{context};
    std::shared_ptr<gfx::VertexVector<SharedVertex>> shared = std::make_shared<gfx::VertexVector<SharedVertex>>(
        std::vector<SharedVertex>(4, SharedVertex{{-7, -7}, {0.5f, 1, 0.25f, 1}}));
    std::vector<std::unique_ptr<gfx::Drawable>> drawables = halvesReading(scene, shared);
};

// Every pixel of the second row has the colour; a channel between 0 and 255 may be off by one step.
void expectRow(const QImage& rendered, int red, int green, int blue) {
    const auto slack = [](int wanted) { return wanted == 0 || wanted == 255 ? 0 : 1; };
    for (int x = 0; x < rendered.width(); ++x) {
        const QRgb pixel = rendered.pixel(x, 1);
        EXPECT_NEAR(qRed(pixel), red, slack(red)) << x;
        EXPECT_NEAR(qGreen(pixel), green, slack(green)) << x;
        EXPECT_NEAR(qBlue(pixel), blue, slack(blue)) << x;
    }
}

TEST_F(GlRealContextDrawables, DrawablesReadASharedViewThroughItsOwnBufferOnEs) {
    SharedViewScene views;
    auto& [backend, context, scene, shared, drawables] = views;
    const QImage rendered = scene.render(drawables, 8, 4);
    save(rendered, "veldra_gl_shared_view");
    ASSERT_NE(shared->getBuffer(), nullptr);
    expectRow(rendered, 128, 255, 64);
    EXPECT_EQ(context.checkError(), "");
}

// A placement rewrites the shared opacities of symbols while the camera moves: the next upload sends those
// bytes into the view's own buffer and leaves each drawable's interleaved buffer alone.
TEST_F(GlRealContextDrawables, AChangedSharedViewUpdatesOnlyItsOwnBufferOnEs) {
    SharedViewScene views;
    auto& [backend, context, scene, shared, drawables] = views;
    scene.render(drawables, 8, 4);
    ASSERT_NE(shared->getBuffer(), nullptr);

    for (auto& vertex : shared->vector())
        vertex.color = {1, 0.5f, 0, 1};
    shared->updateModified();
    const auto& stats = context.renderingStats();
    const auto buffers = stats.totalBuffers;
    const auto bytes = stats.totalBufferUpdateBytes;
    const QImage rendered = scene.render(drawables, 8, 4);
    save(rendered, "veldra_gl_shared_view_changed");
    EXPECT_EQ(stats.totalBuffers, buffers) << "no buffer is made again";
    EXPECT_EQ(stats.totalBufferUpdateBytes - bytes, 4 * sizeof(SharedVertex)) << "the view's bytes, once";
    expectRow(rendered, 255, 128, 0);
    EXPECT_EQ(context.checkError(), "");
}

// A view that outgrows its buffer gets a new one, made once; every drawable reading it binds that one in
// place of the buffer that went.
TEST_F(GlRealContextDrawables, ASharedViewThatOutgrowsItsBufferIsReadFromTheNewOneOnEs) {
    SharedViewScene views;
    auto& [backend, context, scene, shared, drawables] = views;
    scene.render(drawables, 8, 4);
    const auto* first = shared->getBuffer();
    ASSERT_NE(first, nullptr);

    shared->vector().assign(64, SharedVertex{{-7, -7}, {0, 0.5f, 1, 1}});
    shared->updateModified();
    const auto buffers = context.renderingStats().totalBuffers;
    const QImage rendered = scene.render(drawables, 8, 4);
    save(rendered, "veldra_gl_shared_view_grown");
    EXPECT_NE(shared->getBuffer(), first);
    EXPECT_EQ(context.renderingStats().totalBuffers, buffers + 1) << "one buffer for the grown view";
    expectRow(rendered, 0, 128, 255);
    EXPECT_EQ(context.checkError(), "");
}

// A drawable left out of a few frames (its layer hidden) while the view grows twice: the second new buffer
// may take the first one's place in memory, and the drawable must still tell it from the one it bound.
TEST_F(GlRealContextDrawables, ADrawableLeftOutWhileItsSharedViewGrowsTwiceReadsTheNewestBufferOnEs) {
    SharedViewScene views;
    auto& [backend, context, scene, shared, drawables] = views;
    scene.render(drawables, 8, 4);

    std::vector<std::unique_ptr<gfx::Drawable>> right;
    right.push_back(std::move(drawables[1]));
    for (const std::size_t count : {16, 64}) {
        shared->vector().assign(count, SharedVertex{{-7, -7}, {1, 0, 0, 1}});
        shared->updateModified();
        scene.render(right, 8, 4);
    }
    shared->vector().assign(64, SharedVertex{{-7, -7}, {0, 0.5f, 1, 1}});
    shared->updateModified();
    drawables[1] = std::move(right[0]);
    const QImage rendered = scene.render(drawables, 8, 4);
    save(rendered, "veldra_gl_shared_view_grown_twice");
    expectRow(rendered, 0, 128, 255);
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace
