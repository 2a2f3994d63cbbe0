/*
 * Draws a small scene through the real OpenGL backend and compares the read-back pixels with
 * images painted by Qt, to check how offscreen targets fit into a frame. The fixture builds
 * backend, scene and renderer in start(), which has to run before quad() because the quads are
 * made in the backend's GL context. Targets and layer groups are not drawn directly: they wait in
 * a scene callback as change requests, and the next frame() takes them in and renders. Blue is the
 * background, so it marks the parts of the view that no quad covered.
 */
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/small_render_tree.hpp"

#include <vdr/gfx/drawable.hpp>
#include <vdr/gfx/drawable_builder.hpp>
#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/uniform_buffer_array.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/gl/shader_group_descriptor.hpp>
#include <vdr/renderer/change_request.hpp>
#include <vdr/renderer/layer_group.hpp>
#include <vdr/renderer/layer_group_factory.hpp>
#include <vdr/renderer/render_target.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

namespace {

using namespace vdr;

// A unit square placed by the drawable's block (scale x, y, then offset x, y in clip units),
// coloured by the block, times the texture when the program samples one.
constexpr std::string_view quadVertex = R"glsl(
layout (std140) uniform QuadDrawableUBO {
    highp vec4 u_scale_offset;
    highp vec4 u_color;
};
layout (location = 0) in vec2 a_pos;
out vec2 v_uv;
void main() {
    v_uv = a_pos;
    gl_Position = vec4(a_pos * u_scale_offset.xy + u_scale_offset.zw, 0.0, 1.0);
}
)glsl";
// The block repeats the vertex stage's declaration member for member, since GLSL refuses to link
// two stages whose blocks of one name differ. fragColor is not declared here, so creating the
// program has to supply it.
constexpr std::string_view flatFragment = R"glsl(
layout (std140) uniform QuadDrawableUBO {
    highp vec4 u_scale_offset;
    highp vec4 u_color;
};
in vec2 v_uv;
void main() {
    fragColor = u_color;
}
)glsl";
// v_uv runs from 0 to 1 across the quad, so the whole texture is stretched over it whatever the
// quad's size on screen.
constexpr std::string_view texturedFragment = R"glsl(
layout (std140) uniform QuadDrawableUBO {
    highp vec4 u_scale_offset;
    highp vec4 u_color;
};
uniform sampler2D u_image;
in vec2 v_uv;
void main() {
    fragColor = texture(u_image, v_uv) * u_color;
}
)glsl";
// The 1 has to agree with the slot that quad() passes to createOrUpdate, or the shader reads no
// block.
constexpr gl::ShaderUniformBlockEntry quadBlocks[] = {{"QuadDrawableUBO", 1, 1}};
// Texture slot 0 is the one quad() passes to setTexture.
constexpr gl::ShaderTextureEntry quadSamplers[] = {{"u_image", 0}};
constexpr gl::ShaderAttributeEntry quadAttributes[] = {{"a_pos", 0}};

// Uploaded as it stands: two groups of four floats match the std140 layout of two vec4 without
// padding. A new member has to keep to std140 alignment and be added to the block in the three
// shader sources too.
struct QuadBlock {
    std::array<float, 4> scaleOffset;
    std::array<float, 4> color;
};

class RendererTargetPixels : public vdr::test::GlContextFixture {
protected:
    // The renderer takes ownership of the scene and keeps using the backend, so both are made
    // first. The raw scene pointer is taken before the move and stays good until TearDown destroys
    // the renderer.
    void start() {
        backend.emplace(gfx::ContextMode::Unique);
        auto owned = std::make_unique<vdr::test::SmallScene>();
        scene = owned.get();
        scene->parameters.backgroundColor = {0, 0, 1, 1};
        renderer.emplace(*backend, 1.0f, std::move(owned));
        context = &backend->getGlContext();
    }
    // The scene's next update takes the target and the main pass's group in.
    void addOnNextUpdate(std::shared_ptr<RenderTarget> target, std::shared_ptr<LayerGroupBase> group) {
        scene->onUpdateLayers = [target = std::move(target), group = std::move(group)](vdr::test::SmallScene& s) {
            UniqueChangeRequestVec changes;
            changes.push_back(std::make_unique<AddRenderTargetRequest>(target));
            changes.push_back(std::make_unique<AddLayerGroupRequest>(group));
            s.addChanges(changes);
            // Makes the callback one-shot; otherwise the following frames would ask to add the
            // same target and group again.
            s.onUpdateLayers = nullptr;
        };
    }
    void frame() {
        backend->updateRenderer(size, framebuffer());
        renderer->render(std::make_shared<UpdateParameters>());
    }
    // The renderer goes before the backend it was built on, and the base fixture comes last so
    // that GL objects are released before its own teardown. The test's local programs and targets
    // are already gone by then, as the test body ends first.
    void TearDown() override {
        renderer.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // Builds one rectangle whose place and colour come from the block alone; a null texture leaves
    // the texture slot unset, as the flat program needs.
    std::unique_ptr<gfx::Drawable> quad(const std::shared_ptr<gl::GlShaderProgram>& program, const QuadBlock& block,
                                        std::shared_ptr<gfx::Texture2D> texture) {
        auto builder = context->makeDrawableBuilder("quad");
        builder->setShader(program);
        builder->setEnableDepth(false);
        // Unblended, so a quad replaces what lies under it and the expected colours need no
        // mixing.
        builder->setColorMode(gfx::ColorMode::unblended());
        if (texture)
            builder->setTexture(std::move(texture), 0);
        builder->addVertices({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 0, 4);
        const gfx::SegmentVector segments{{0, 0, 4, 6, 0}};
        // Two triangles share the diagonal from corner 1 to corner 2 and wind the same way. The
        // segment's 4 and 6 have to match the vertex and index counts.
        builder->setSegmentsFromIndexVector({}, {0, 1, 2, 1, 3, 2}, segments.data(), segments.size());
        builder->flush(*context);
        // The drawable exists after the flush; at(0) throws if the builder made none, which fails
        // the test here rather than at a later null.
        auto drawable = std::move(builder->takeDrawables().at(0));
        drawable->mutableUniformBuffers().createOrUpdate(1, block, *context);
        return drawable;
    }

    std::optional<gl::OpenGLRendererBackend> backend;
    vdr::test::SmallScene* scene = nullptr;
    std::optional<Renderer> renderer;
    gl::GlContext* context = nullptr;
};

// Target and main group enter in the same update and one frame is rendered before the pixels are
// read, so red can reach the right half only if the target was drawn before the main pass sampled
// it.
TEST_F(RendererTargetPixels, AMainPassGroupSamplesWhatATargetGroupDrewInTheSameFrame) {
    start();
    const gfx::ShaderBuildParameters parameters(1, false);
    auto flat = gl::GlShaderProgram::create(*context, parameters, "a_pos", quadBlocks, {}, quadAttributes, quadVertex,
                                            flatFragment, "");
    auto textured = gl::GlShaderProgram::create(*context, parameters, "a_pos", quadBlocks, quadSamplers, quadAttributes,
                                                quadVertex, texturedFragment, "");

    // The target, cleared to opaque black, gets a red left half.
    auto target = std::make_shared<RenderTarget>(*context, 8, 8, gfx::TextureChannelDataType::UnsignedByte);
    auto targetGroup = makeLayerGroup(*context, 0, 1, "into the target");
    // Scale 1, 2 and offset -1, -1 take x from 0..1 to -1..0 and y to -1..1: the left half at full
    // height, or columns 0 to 3 of the target's 8.
    targetGroup->addDrawable(quad(flat, {{{1, 2, -1, -1}}, {{1, 0, 0, 1}}}, nullptr));
    target->addLayerGroup(targetGroup, false);
    // The main pass draws the target's picture over the right half of the view, tinted green.
    auto mainGroup = makeLayerGroup(*context, 0, 1, "from the target");
    // Offset 0 puts x at 0..1, the right half. The white block colour multiplies the texture by
    // one, so the sampled colours arrive unchanged. The texture is handed over while still
    // undrawn; its picture comes during the frame.
    mainGroup->addDrawable(quad(textured, {{{1, 2, 0, -1}}, {{1, 1, 1, 1}}}, target->getTexture()));

    addOnNextUpdate(target, mainGroup);
    frame();
    ASSERT_EQ(context->checkError(), "");
    const QImage pixels = readPixels();
    save(pixels, "veldra_frame_render_target");

    // Left half: the background. Right half: the target's picture, red on its left, black on its right.
    QImage expected(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
    {
        // The enclosing braces end the painter before the image is copied and compared.
        QPainter painter(&expected);
        const int half = size.width / 2;
        painter.fillRect(0, 0, half, size.height, QColor(0, 0, 255));
        painter.fillRect(half, 0, half / 2, size.height, QColor(255, 0, 0));
        painter.fillRect(half + half / 2, 0, half / 2, size.height, QColor(0, 0, 0));
    }
    // Linear sampling blends the two texels at the red edge; everything else is exact.
    QImage withoutEdge = pixels.copy();
    QImage expectedWithoutEdge = expected.copy();
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    for (int y = 0; y < height; ++y) {
        // In a view 64 pixels wide the target's 8 texels cover 4 columns each and the red edge
        // lies at 48. The blend between the two texel centres fills columns 46 to 49, inside the
        // masked 45 to 50. A wider view or a coarser target needs a wider band.
        for (int x = width * 3 / 4 - 3; x < width * 3 / 4 + 3; ++x) {
            // The same white in both images makes their difference zero here.
            withoutEdge.setPixelColor(x, y, Qt::white);
            expectedWithoutEdge.setPixelColor(x, y, Qt::white);
        }
    }
    EXPECT_LE(largestDifference(withoutEdge, expectedWithoutEdge), 1);

    // Removing the target's request takes it out of the next frame: the target is no longer drawn into.
    scene->onUpdateLayers = [&](vdr::test::SmallScene& s) {
        UniqueChangeRequestVec changes;
        changes.push_back(std::make_unique<RemoveRenderTargetRequest>(target));
        // The group has to go as well, because it would go on showing the target's texture over
        // the right half.
        changes.push_back(std::make_unique<RemoveLayerGroupRequest>(mainGroup));
        s.addChanges(changes);
        s.onUpdateLayers = nullptr;
    };
    frame();
    // Checked apart from the pixels: with the main group gone, a target still being drawn would
    // not show in the view.
    EXPECT_TRUE(scene->renderTargets().empty());
    EXPECT_LE(largestDifference(readPixels(),
                                [&] {
                                    QImage blue(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
                                    blue.fill(QColor(0, 0, 255));
                                    return blue;
                                }()),
              1);
}

// A target whose framebuffer cannot be made (here: one without pixels, as a driver without half-float
// colour buffers refuses a heatmap's) draws nothing, says so once, and the frame goes on.
TEST_F(RendererTargetPixels, ATargetThatCannotBeBoundIsSkippedAndTheMainPassStillDraws) {
    start();
    vdr::test::LogCapture log;
    const gfx::ShaderBuildParameters parameters(1, false);
    auto flat = gl::GlShaderProgram::create(*context, parameters, "a_pos", quadBlocks, {}, quadAttributes, quadVertex,
                                            flatFragment, "");
    auto target = std::make_shared<RenderTarget>(*context, 0, 0, gfx::TextureChannelDataType::UnsignedByte);
    auto targetGroup = makeLayerGroup(*context, 0, 1, "into the target");
    // Gives the target something to draw, so that skipping it is a real decision and not the
    // result of an empty group.
    targetGroup->addDrawable(quad(flat, {{{1, 2, -1, -1}}, {{1, 0, 0, 1}}}, nullptr));
    target->addLayerGroup(targetGroup, false);
    // Green over the right half of the view.
    auto mainGroup = makeLayerGroup(*context, 0, 1, "main");
    mainGroup->addDrawable(quad(flat, {{{1, 2, 0, -1}}, {{0, 1, 0, 1}}}, nullptr));
    addOnNextUpdate(target, mainGroup);

    // The requests are taken in by the first frame and the target then stays in the scene, so the
    // later frames meet the same failure again.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_THROW(frame()) << "frame " << i;
        EXPECT_FALSE(target->isUsable());
        QImage expected(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
        expected.fill(QColor(0, 0, 255));
        // The temporary painter ends with this statement, before the image is compared.
        QPainter(&expected).fillRect(int(size.width) / 2, 0, int(size.width) / 2, int(size.height), QColor(0, 255, 0));
        EXPECT_LE(largestDifference(readPixels(), expected), 1) << "frame " << i;
    }
    EXPECT_EQ(context->checkError(), "");
    std::size_t told = 0;
    for (const auto& line : log.all())
        told += line.find("An offscreen target cannot be drawn into") != std::string::npos;
    // One line after three failing frames: 0 would mean a silent skip, 3 a message per frame. The
    // search text has to follow the wording of the log message.
    EXPECT_EQ(told, 1u);
}

}  // namespace
