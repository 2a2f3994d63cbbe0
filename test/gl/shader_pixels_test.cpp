/*
 * Renders the built-in background, debug and collision-box programs through raw GL calls and
 * compares the bytes read back with colours worked out by hand. Each test asks program() for a
 * compiled variant, passes it to draw() with vertex positions and uniform blocks, and judges the
 * returned image. The fixture owns the backend, the registry and the current program, so a program
 * can be used only between SetUp and TearDown, and only until program() is called again. Uniform
 * lists go to the GPU float for float, which ties their order and padding to the blocks the GLSL
 * declares.
 */
#include "support/gl_context_fixture.hpp"

#include <vdr/gfx/shader_build_parameters.hpp>
#include <vdr/gfx/shader_registry.hpp>
#include <vdr/gfx/uniform_property_set.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/gl_shader_group.hpp>
#include <vdr/gl/gl_shader_program.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace vdr;
using gl::GLenum;
using gl::GLint;
using gl::GLuint;

// As a uniform matrix this leaves positions unchanged, so fullScreen can be given directly in clip
// coordinates. The debug test copies it and overwrites the scale and translation.
constexpr std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The contents of one uniform buffer and the binding point it goes to. Padding has to be spelled
// out: a colour and an opacity take 4 + 1 floats, then three zeros make up 8.
struct Block {
    GLuint binding;
    std::vector<float> data;
};

// Two floats a vertex at a location besides the positions at 0.
struct Attribute {
    GLuint location;
    std::vector<float> data;
};

// Draws the simple programs with raw GL, so that what is judged is the GLSL and its tables alone.
class GlShaderPixels : public vdr::test::GlContextFixture {
protected:
    // A skip raised in the base SetUp only returns from that function, so it is asked about again
    // here before anything that needs a context is created.
    void SetUp() override {
        GlContextFixture::SetUp();
        if (IsSkipped())
            return;
        backend = std::make_unique<gl::OpenGLRendererBackend>(gfx::ContextMode::Unique);
        context = &backend->getGlContext();
    }
    // Releases in the reverse of the order of creation, with the base class last because the
    // others need its context while they go.
    void TearDown() override {
        // The program's GL object goes with the context that made it.
        kept.reset();
        registry.reset();
        backend.reset();
        GlContextFixture::TearDown();
    }

    // Builds a new registry on each call, since the parameters are fixed when the groups are
    // registered. The name must be a registered group. The returned reference is kept alive by the
    // fixture only until the next call replaces it.
    const gl::GlShaderProgram& program(const char* name, const gfx::ShaderBuildParameters& parameters,
                                       const gfx::UniformPropertySet& uniforms = {}) {
        registry = std::make_unique<gfx::ShaderRegistry>();
        gl::registerBuiltinShaderGroups(*registry, parameters);
        kept = registry->findGroup(name)->variantFor(*context, uniforms, "a_pos");
        return static_cast<const gl::GlShaderProgram&>(*kept);
    }

    // Draws a triangle strip of vec2 positions at location 0 with the given uniform blocks.
    QImage draw(const gl::GlShaderProgram& shader, const std::vector<float>& positions,
                const std::vector<Block>& blocks, GLuint texture = 0, const std::vector<Attribute>& extra = {}) {
        const auto& f = gl();
        f.glViewport(0, 0, size.width, size.height);
        // With blending off, the framebuffer holds exactly what the fragment shader wrote, so the
        // tests can compare its output with no regard to what was there before.
        f.glDisable(GL_BLEND);
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
        f.glUseProgram(shader.getProgramName());
        GLuint vao = 0;
        f.glGenVertexArrays(1, &vao);
        // The attribute setup below is recorded in this vertex array, so deleting it at the end
        // also drops the enabled locations and nothing carries over to the next draw.
        f.glBindVertexArray(vao);
        GLuint vbo = 0;
        f.glGenBuffers(1, &vbo);
        f.glBindBuffer(GL_ARRAY_BUFFER, vbo);
        f.glBufferData(GL_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                       GL_STATIC_DRAW);
        f.glEnableVertexAttribArray(0);
        // The pointer call captures the buffer bound at that moment, so the binding must come
        // first. Stride 0 means tightly packed pairs.
        f.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        std::vector<GLuint> extraBuffers(extra.size());
        if (!extra.empty())
            f.glGenBuffers(static_cast<gl::GLsizei>(extraBuffers.size()), extraBuffers.data());
        for (std::size_t i = 0; i < extra.size(); ++i) {
            f.glBindBuffer(GL_ARRAY_BUFFER, extraBuffers[i]);
            f.glBufferData(GL_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(extra[i].data.size() * sizeof(float)),
                           extra[i].data.data(), GL_STATIC_DRAW);
            f.glEnableVertexAttribArray(extra[i].location);
            f.glVertexAttribPointer(extra[i].location, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
        std::vector<GLuint> buffers(blocks.size());
        f.glGenBuffers(static_cast<gl::GLsizei>(buffers.size()), buffers.data());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            f.glBindBuffer(GL_UNIFORM_BUFFER, buffers[i]);
            f.glBufferData(GL_UNIFORM_BUFFER, static_cast<gl::GLsizeiptr>(blocks[i].data.size() * sizeof(float)),
                           blocks[i].data.data(), GL_STATIC_DRAW);
            f.glBindBufferBase(GL_UNIFORM_BUFFER, blocks[i].binding, buffers[i]);
        }
        if (texture) {
            f.glActiveTexture(GL_TEXTURE0);
            f.glBindTexture(GL_TEXTURE_2D, texture);
            // The location is optional, so a program without a first sampler is left alone. The
            // value 0 is the texture unit made active above, not the texture's name.
            if (auto location = shader.getSamplerLocation(0))
                f.glUniform1i(*location, 0);
        }
        // Two floats make a vertex: the 8 floats of fullScreen give 4 vertices, which the strip
        // turns into two triangles.
        f.glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<gl::GLsizei>(positions.size() / 2));
        QImage image = readPixels();
        f.glDeleteBuffers(static_cast<gl::GLsizei>(buffers.size()), buffers.data());
        f.glDeleteBuffers(1, &vbo);
        if (!extra.empty())
            f.glDeleteBuffers(static_cast<gl::GLsizei>(extraBuffers.size()), extraBuffers.data());
        f.glDeleteVertexArrays(1, &vao);
        // The raw calls above changed bindings, viewport and blending without going through the
        // context, so it has to be told that its state no longer holds.
        context->markStateDirty();
        EXPECT_EQ(context->checkError(), "");
        return image;
    }

    // Joins the parts in order without padding between them, so a block can be written as a matrix
    // followed by its vec4 values.
    static std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
        std::vector<float> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::unique_ptr<gl::OpenGLRendererBackend> backend;
    // Points into the backend and is valid only as long as the backend is.
    gl::GlContext* context = nullptr;
    std::unique_ptr<gfx::ShaderRegistry> registry;
    std::shared_ptr<gfx::CompiledShader> kept;
};

// Strip order: lower left, lower right, upper left, upper right. Together they reach all four
// corners of clip space.
const std::vector<float> fullScreen{-1, -1, 1, -1, -1, 1, 1, 1};

TEST_F(GlShaderPixels, TheBackgroundIsItsColourTimesItsOpacity) {
    const auto& shader = program("BackgroundShader", gfx::ShaderBuildParameters(1.0f, false));
    // Premultiplied colour (0.8, 0.4, 0.2, 1.0) at opacity 0.5.
    const QImage image =
        draw(shader, fullScreen,
             {{1, std::vector<float>(identity.begin(), identity.end())}, {3, {0.8f, 0.4f, 0.2f, 1.0f, 0.5f, 0, 0, 0}}});
    save(image, "veldra_shader_background");
    // The shader's input is premultiplied already: 0.4, 0.2, 0.1, 0.5, which QPainter's straight
    // colour (0.8, 0.4, 0.2) at alpha 0.5 gives too.
    QImage expected(image.size(), QImage::Format_RGBA8888_Premultiplied);
    expected.fill(QColor::fromRgbF(0.8f, 0.4f, 0.2f, 0.5f));
    // One step is allowed because 0.5 × 255 = 127.5 and 0.1 × 255 = 25.5 lie between two bytes,
    // and GL and Qt may round them differently.
    EXPECT_LE(largestDifference(image, expected), 1);
}

TEST_F(GlShaderPixels, TheOverdrawInspectorDrawsWhite) {
    // Only the second build parameter differs from the background test. The same colour and
    // opacity go in, so white can come only from the changed variant.
    const auto& shader = program("BackgroundShader", gfx::ShaderBuildParameters(1.0f, true));
    const QImage image =
        draw(shader, fullScreen,
             {{1, std::vector<float>(identity.begin(), identity.end())}, {3, {0.8f, 0.4f, 0.2f, 1.0f, 0.5f, 0, 0, 0}}});
    QImage expected(image.size(), QImage::Format_RGBA8888_Premultiplied);
    expected.fill(QColor(255, 255, 255));
    EXPECT_EQ(largestDifference(image, expected), 0);
}

TEST_F(GlShaderPixels, TheDebugOverlayShowsItsTexelOverTheColour) {
    const auto& shader = program("DebugShader", gfx::ShaderBuildParameters(1.0f, false));
    // A 2×2 overlay with one opaque red texel (lower left in texture space) and three clear ones.
    const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto& f = gl();
    GLuint texture = 0;
    f.glGenTextures(1, &texture);
    f.glBindTexture(GL_TEXTURE_2D, texture);
    f.glPixelStorei(0x0CF5 /* GL_UNPACK_ALIGNMENT */, 1);
    f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The texture has a single level, and the default minifying filter would need mipmaps. Nearest
    // sampling also keeps the edge between the red and clear texels sharp enough for an exact
    // comparison.
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Tile units 0..8192 onto clip space -1..1.
    std::array<float, 16> matrix = identity;
    // The matrix is column-major: elements 0 and 5 scale x and y, 12 and 13 move them. Tile
    // position 4096 becomes 4096 × 2 / 8192 - 1 = 0, the middle of the target.
    matrix[0] = 2.0f / 8192;
    matrix[5] = 2.0f / 8192;
    matrix[12] = -1;
    matrix[13] = -1;
    // The first vec4 after the matrix is opaque blue, the colour that has to show wherever the
    // overlay is clear.
    const QImage image = draw(
        shader, {0, 0, 8192, 0, 0, 8192, 8192, 8192},
        {{3, concat({std::vector<float>(matrix.begin(), matrix.end()), {0, 0, 1, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}})}},
        texture);
    f.glDeleteTextures(1, &texture);
    save(image, "veldra_shader_debug");
    // The first texture row is GL's bottom row: the red texel is the lower-left quarter of the image.
    QImage expected(image.size(), QImage::Format_RGBA8888_Premultiplied);
    expected.fill(QColor(0, 0, 255));
    QPainter painter(&expected);
    // QPainter counts rows from the top, so the lower half begins at half the height.
    painter.fillRect(0, size.height / 2, size.width / 2, size.height / 2, QColor(255, 0, 0));
    painter.end();
    EXPECT_EQ(largestDifference(image, expected), 0);
}

TEST_F(GlShaderPixels, CollisionBoxesAreBlueWhenPlacedAndRedWhenNot) {
    const auto& shader = program("CollisionBoxShader", gfx::ShaderBuildParameters(1.0f, false));
    struct Case {
        float placed;
        float notUsed;
        QColor expected;  // the bytes the GLSL writes, as they are
    };
    // The factors multiply alpha as well as colour. In the last row (0, 0, 0.5, 0.25) × 0.1 gives
    // blue 12.75 and alpha 6.375, hence 13 and 6.
    const Case cases[] = {
        {1, 0, QColor(0, 0, 128, 64)},   // (0, 0, 1, 0.5) × 0.5
        {0, 0, QColor(128, 0, 0, 128)},  // (1, 0, 0, 1) × 0.5
        {0, 1, QColor(13, 0, 0, 13)},    // the collided colour × 0.1
        {1, 1, QColor(0, 0, 13, 6)},
    };
    const std::vector<float> zero(8, 0.0f);
    for (const auto& c : cases) {
        // The same pair is repeated for the four vertices, so interpolation yields one constant
        // value over the whole strip.
        const std::vector<float> placed{c.placed, c.notUsed, c.placed, c.notUsed,
                                        c.placed, c.notUsed, c.placed, c.notUsed};
        const QImage image = draw(shader, fullScreen,
                                  {{0, std::vector<float>(12, 0.0f)},
                                   {1, std::vector<float>(identity.begin(), identity.end())},
                                   {3, {0, 0, 1, 0}}},
                                  0, {{1, zero}, {2, zero}, {3, placed}, {4, zero}});
        // Reads the centre pixel as stored. The bytes are not a valid premultiplied colour, as
        // blue 128 exceeds alpha 64, so an expected image filled with a QColor could not express
        // them.
        const QRgb raw = reinterpret_cast<const QRgb*>(image.constScanLine(size.height / 2))[size.width / 2];
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&raw);
        EXPECT_NEAR(bytes[0], c.expected.red(), 1) << c.placed << c.notUsed;
        EXPECT_NEAR(bytes[1], c.expected.green(), 1) << c.placed << c.notUsed;
        EXPECT_NEAR(bytes[2], c.expected.blue(), 1) << c.placed << c.notUsed;
        EXPECT_NEAR(bytes[3], c.expected.alpha(), 1) << c.placed << c.notUsed;
    }
}

}  // namespace
