#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include <vdr/gfx/command_recorder.hpp>
#include <vdr/gfx/offscreen_surface.hpp>
#include <vdr/gfx/render_pass.hpp>
#include <vdr/gl/enums.hpp>
#include <vdr/gl/gl_context.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace vdr;

class GlRealContext : public vdr::test::GlContextFixture {};
class GlDebugContext : public vdr::test::GlDebugContextFixture {};

TEST_F(GlRealContext, AnOffscreenSurfaceIsClearedAndReadBackTopRowFirst) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    auto surface = context.makeOffscreenSurface(32, 16, gfx::TextureChannelDataType::UnsignedByte);
    {
        auto recorder = context.makeCommandRecorder();
        auto pass = recorder->createRenderPass("offscreen", {*surface, Color{0, 0, 1, 1}, 1.0f, 0});
        // The upper half in GL's bottom-up rows.
        context.state().setScissorTest(true);
        gl().glScissor(0, 8, 32, 8);
        context.clear(std::array<float, 4>{1, 0, 0, 1}, std::nullopt, std::nullopt);
        context.state().setScissorTest(false);
    }
    const PremultipliedRgbaImage image = surface->readStillImage();
    ASSERT_TRUE(image.valid());
    const QImage rendered(image.data.get(), 32, 16, QImage::Format_RGBA8888_Premultiplied);
    save(rendered, "veldra_gl_offscreen");

    QImage reference(32, 16, QImage::Format_RGBA8888_Premultiplied);
    QPainter painter(&reference);
    painter.fillRect(0, 0, 32, 16, QColor(0, 0, 255));
    painter.fillRect(0, 0, 32, 8, QColor(255, 0, 0));
    painter.end();
    EXPECT_EQ(largestDifference(rendered, reference), 0);
    EXPECT_EQ(context.checkError(), "");
}

TEST_F(GlRealContext, AHalfFloatOffscreenSurfaceBinds) {
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    auto surface = context.makeOffscreenSurface(16, 16, gfx::TextureChannelDataType::HalfFloat);
    EXPECT_TRUE(surface->tryBind());
    EXPECT_EQ(context.renderingStats().textureMemory, 16u * 16 * 8);
}

TEST_F(GlRealContext, TheFirstContextNamesTheGpu) {
    vdr::test::LogCapture log;
    const bool loggedBefore = !gl::GlContext::gpuIdentifier().empty();
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    backend.getGlContext();
    EXPECT_EQ(gl::GlContext::gpuIdentifier().empty(), false);
    if (!loggedBefore) {
        EXPECT_EQ(gl::GlContext::gpuIdentifier(), rendererName());
        EXPECT_TRUE(log.waitFor("[General]: GPU Identifier: " + rendererName(), "INFO"));
    }
}

TEST_F(GlDebugContext, AHighSeverityMessageIsLoggedAsAnError) {
    vdr::test::LogCapture log;
    gl::OpenGLRendererBackend backend(gfx::ContextMode::Unique);
    auto& context = backend.getGlContext();
    ASSERT_TRUE(context.hasDebugOutput());
    context.functions().glEnable(0xFFFF);
    EXPECT_TRUE(log.contains("[OpenGL]: GL_DEBUG_SOURCE_API GL_DEBUG_TYPE_ERROR", "ERROR"));
    EXPECT_TRUE(log.contains("GL_DEBUG_SEVERITY_HIGH - GL_INVALID_ENUM in glEnable(0xffff)", "ERROR"));
    context.checkError();
}

}  // namespace
