/*
 * Runs the context against a real driver, where the fake table cannot tell whether pixels, shaders
 * and debug messages come out right. The drawing tests render into an offscreen surface inside an
 * inner scope, so that pass and recorder have ended before the surface is read back, and compare
 * the result with an image painted by Qt. The other tests check log lines, thrown messages and
 * driver facts. Each test builds its own backend on the fixture's context, and several end with
 * checkError() to show that no GL error is pending.
 */
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/color_mode.hpp>
#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/depth_mode.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/gl/uniform_functions.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vdr;

// Neither class adds anything; they give the tests suite names of their own, one on the ordinary
// context and one on the debug context.
class GlRealContext : public vdr::test::GlContextFixture {};
class GlDebugContext : public vdr::test::GlDebugContextFixture {};

TEST_F(GlRealContext, AnOffscreenSurfaceIsClearedAndReadBackTopRowFirst) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    auto surface = context.makeOffscreenSurface(32, 16, gfx::TextureChannelDataType::UnsignedByte);
    {
        auto recorder = context.makeCommandRecorder();
        // Clears the whole surface to blue, so that the red half below is the only part that can
        // differ.
        auto pass = recorder->createRenderPass("offscreen", {*surface, Color{0, 0, 1, 1}, 1.0f, 0});
        // The upper half in GL's bottom-up rows.
        context.state().setScissorTest(true);
        // GL counts rows from the bottom, so y 8 to 16 is the upper half. The rectangle is set
        // directly, but the scissor test goes through the state object so that its cache stays
        // right.
        gl().glScissor(0, 8, 32, 8);
        // The two empty values leave depth and stencil as the pass cleared them.
        context.clear(std::array<float, 4>{1, 0, 0, 1}, std::nullopt, std::nullopt);
        // A scissor test left on would also limit later clears on this context to the upper half.
        context.state().setScissorTest(false);
    }
    const PremultipliedRgbaImage image = surface->readStillImage();
    ASSERT_TRUE(image.valid());
    // QImage wraps the bytes without copying them, so the still image has to outlive it.
    const QImage rendered(image.data.get(), 32, 16, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_offscreen");

    QImage reference(32, 16, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&reference);
    painter.fillRect(0, 0, 32, 16, QColor(0, 0, 255));
    // The readback puts the top row first, so the red half is rows 0 to 7 here, although it was
    // drawn at y 8 to 16.
    painter.fillRect(0, 0, 32, 8, QColor(255, 0, 0));
    painter.end();
    // The channels are 0 or 255, which 8 bits hold exactly, so no tolerance is needed.
    EXPECT_EQ(largestDifference(rendered, reference), 0);
    EXPECT_EQ(context.checkError(), "");
}

TEST_F(GlRealContext, AHalfFloatOffscreenSurfaceBinds) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    auto surface = context.makeOffscreenSurface(16, 16, gfx::TextureChannelDataType::HalfFloat);
    EXPECT_TRUE(surface->tryBind());
    // Four channels of 2 bytes make 8 bytes a pixel, so 16 by 16 pixels take 2048 bytes.
    EXPECT_EQ(context.renderingStats().textureMemory, 16u * 16 * 8);
}

TEST_F(GlRealContext, TheFirstContextNamesTheGpu) {
    vdr::test::LogCapture log;
    const bool loggedBefore = !gl::GlContext::gpuIdentifier().empty();
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    backend.getGlContext();
    EXPECT_EQ(gl::GlContext::gpuIdentifier().empty(), false);
    // The name is set once per process. If an earlier test made the first context, that one's name
    // stands and its log line was written before this capture began.
    if (!loggedBefore) {
        EXPECT_EQ(gl::GlContext::gpuIdentifier(), rendererName());
        EXPECT_TRUE(log.waitFor("[General]: GPU Identifier: " + rendererName(), "INFO"));
    }
}

// llvmpipe's own rasterizer threads now and then free a fence they still
// signal; the GL suites therefore rasterize on the thread that calls GL.
TEST_F(GlRealContext, TheDriverRasterizesOnTheCallingThread) {
    const char* threads = std::getenv("LP_NUM_THREADS");
    // A null pointer means the variable is unset. Then, as with "0", the check below must hold;
    // another value is the caller's choice and skips the test.
    if (threads && std::string(threads) != "0")
        GTEST_SKIP() << "the caller asked for " << threads << " rasterizer threads";
    EXPECT_EQ(rasterizerThreads(), 0) << "on " << rendererName();
}

TEST_F(GlDebugContext, AHighSeverityMessageIsLoggedAsAnError) {
    vdr::test::LogCapture log;
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    ASSERT_TRUE(context.hasDebugOutput());
    // 0xFFFF is no GL capability, so the driver raises GL_INVALID_ENUM and reports it through the
    // debug callback.
    context.functions().glEnable(0xFFFF);
    // Looked up without waiting, which works because an error is written at once and the callback
    // has run by the time glEnable returns.
    EXPECT_TRUE(log.contains("[OpenGL]: GL_DEBUG_SOURCE_API GL_DEBUG_TYPE_ERROR", "ERROR"));
    EXPECT_TRUE(log.contains("GL_DEBUG_SEVERITY_HIGH - GL_INVALID_ENUM in glEnable(0xffff)", "ERROR"));
    // Takes the GL_INVALID_ENUM raised above out of the error queue, so that it isn't blamed on a
    // later call.
    context.checkError();
}

}  // namespace

namespace {

using namespace vdr;

// The version directive has to be the first line of the source, so the string starts with it.
const char* const quadVertexShader =
    "#version 300 es\nin vec2 a_pos;\nuniform mat4 u_matrix;\n"
    "void main() { gl_Position = u_matrix * vec4(a_pos, 0.0, 1.0); }\n";
const char* const colourFragmentShader =
    "#version 300 es\nprecision mediump float;\nuniform vec4 u_color;\nout vec4 fragColor;\n"
    "void main() { fragColor = u_color; }\n";

TEST_F(GlRealContext, AProgramDrawsWithTheUniformsItIsGiven) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    gl::UniqueProgram program;
    context.compileShader(vertex, GL_VERTEX_SHADER, quadVertexShader);
    context.compileShader(fragment, GL_FRAGMENT_SHADER, colourFragmentShader);
    context.createProgram(program, vertex.get(), fragment.get(), "a_pos");
    // The attribute named to createProgram() gets location 0, which the vertex setup below uses as
    // a fixed index.
    EXPECT_EQ(context.attributeLocation(program.get(), "a_pos"), std::optional<gl::GLint>(0));
    // A name the program doesn't have gives an empty optional instead of GL's -1.
    EXPECT_EQ(context.attributeLocation(program.get(), "a_missing"), std::nullopt);

    auto surface = context.makeOffscreenSurface(32, 32, gfx::TextureChannelDataType::UnsignedByte);
    {
        auto recorder = context.makeCommandRecorder();
        auto pass = recorder->createRenderPass("draw", {*surface, Color{1, 1, 1, 1}, 1.0f, 0});
        // glUniform calls act on the program in use, so this has to come before the two uniforms
        // are set.
        context.state().useProgram(program.get());
        // Half size, moved a quarter to the right: covers x 16..32, y 8..24 of the surface.
        mat4 matrix{};
        // The matrix is stored by columns, so index 12 is the x shift. A corner at x -1 goes to
        // -0.5 + 0.5 = 0 and one at 1 goes to 1, which are pixels 16 and 32; y runs from -0.5 to
        // 0.5, pixels 8 to 24.
        matrix[0] = 0.5;
        matrix[5] = 0.5;
        matrix[10] = 1;
        matrix[12] = 0.5;
        matrix[15] = 1;
        const auto& f = context.functions();
        gl::setUniformMatrix4(f, gl::uniformLocation(f, program.get(), "u_matrix"), matrix);
        gl::setUniformVec4(f, gl::uniformLocation(f, program.get(), "u_color"), {0, 0.5f, 0, 1});
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        gl::GLuint array = 0;
        gl::GLuint buffer = 0;
        f.glGenVertexArrays(1, &array);
        // The vertex array has to be bound first, because the attribute settings below are
        // recorded in it.
        context.state().bindVertexArray(array);
        f.glGenBuffers(1, &buffer);
        context.state().bindArrayBuffer(buffer);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        f.glEnableVertexAttribArray(0);
        // The attribute takes its data from the array buffer bound at this moment; stride 0 means
        // tightly packed pairs of floats.
        f.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Without depth test and blending the fragment colour reaches the surface unchanged.
        context.applyDepthMode(gfx::DepthMode::disabled());
        context.applyColorMode(gfx::ColorMode::unblended());
        f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        context.state().bindVertexArray(0);
        // The handles take over the names once drawing is done. As the last locals they go first
        // at the end of the scope, so the names are queued before the recorder's destructor
        // sweeps.
        gl::UniqueVertexArray ownedArray(context, array);
        gl::UniqueBuffer ownedBuffer(context, buffer);
    }
    const PremultipliedRgbaImage image = surface->readStillImage();
    const QImage rendered(image.data.get(), 32, 32, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_program");
    QImage reference(32, 32, QImage::Format_RGBA8888_Premultiplied);
    reference.fill(Qt::white);
    QPainter painter(&reference);
    // The rectangle lies in the middle vertically, so this test doesn't depend on row order.
    painter.fillRect(16, 8, 16, 16, QColor(0, 128, 0));
    painter.end();
    // A green of 0.5 is 127.5 in 8 bits and may be rounded to 127 or 128, hence the tolerance of
    // 1.
    EXPECT_LE(largestDifference(rendered, reference), 1);
    EXPECT_EQ(context.checkError(), "");
}

TEST_F(GlRealContext, ShaderAndLinkFailuresAreLoggedAndThrown) {
    vdr::test::LogCapture log;
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    gl::UniqueShader broken;
    try {
        context.compileShader(broken, GL_FRAGMENT_SHADER, "#version 300 es\nvoid main() { undeclared = 1; }\n");
        FAIL() << "a broken shader compiled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "shader failed to compile");
    }
    EXPECT_FALSE(broken.isOwned()) << "its name waits for the next sweep";
    EXPECT_TRUE(log.contains("[Shader]: Shader failed to compile: ", "ERROR"));

    gl::UniqueShader vertex;
    gl::UniqueShader fragment;
    gl::UniqueProgram program;
    context.compileShader(vertex, GL_VERTEX_SHADER, quadVertexShader);
    // This shader compiles by itself. The error appears at link time, when no vertex output
    // matches its input.
    context.compileShader(fragment, GL_FRAGMENT_SHADER,
                          "#version 300 es\nprecision mediump float;\nin vec4 v_never_written;\n"
                          "out vec4 fragColor;\nvoid main() { fragColor = v_never_written; }\n");
    try {
        context.createProgram(program, vertex.get(), fragment.get(), "a_pos");
        FAIL() << "a program with an unwritten input linked";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "program failed to link");
    }
    EXPECT_TRUE(log.contains("[Shader]: Program failed to link: ", "ERROR"));
    // Deletes what the failed steps queued while the backend still exists, so the check below
    // covers those deletions too.
    context.deleteAbandonedObjects();
    EXPECT_EQ(context.checkError(), "");
}

}  // namespace
