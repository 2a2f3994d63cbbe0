#pragma once

#include <vdr/gl/gl_functions.hpp>
#include <vdr/gl/types.hpp>
#include <vdr/util/size.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class QColor;
class QImage;
class QOffscreenSurface;
class QOpenGLContext;

namespace vdr::test {

// A real OpenGL ES 3.0 context on the X display (platform xcb), current on
// the test's thread, with a framebuffer of our own: an RGBA8 colour and a
// D24S8 depth-stencil renderbuffer. Skips, with the reason, when no display or
// no ES context can be had. With VELDRA_EXPECT_RENDERER set it also checks
// that the driver asked for (softpipe) is the one running.
class GlContextFixture : public ::testing::Test {
protected:
    static constexpr Size size{64, 48};

    GlContextFixture();
    ~GlContextFixture() override;

    void SetUp() override;
    void TearDown() override;

    // A debug context: only the EGL integration (QT_XCB_GL_INTEGRATION=xcb_egl) makes one.
    virtual bool wantsDebugContext() const { return false; }

    QOpenGLContext& context() { return *glContext; }
    const gl::GlFunctions& gl() const { return functions; }
    gl::GlProc lookup(const char* name) const;
    gl::GLuint framebuffer() const { return fbo; }
    std::string rendererName() const;
    // llvmpipe's rasterizer threads in this process; none when it draws on the thread calling GL.
    static int rasterizerThreads();
    // Leaves no context current, as a host between frames; makeCurrent undoes it.
    void doneCurrent();
    void makeCurrent();

    // The framebuffer's pixels, top row first, as premultiplied RGBA8888.
    QImage readPixels();
    // Saves an image under /tmp for a person to look at.
    static void save(const QImage& image, const std::string& name);
    // The largest difference of any channel between two images of one size.
    static int largestDifference(const QImage& a, const QImage& b);
    // Draws an opaque rectangle of clip-space corners at depth z through a program of its own, under
    // whatever depth, stencil and blend state the caller set; GL state caches must be marked dirty after.
    void fillRect(float x0, float y0, float x1, float y1, float z, const QColor& color);

private:
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> glContext;
    gl::GlFunctions functions;
    gl::GLuint fbo = 0;
    gl::GLuint color = 0;
    gl::GLuint depthStencil = 0;
};

// The same with a debug context.
class GlDebugContextFixture : public GlContextFixture {
protected:
    bool wantsDebugContext() const override { return true; }
};

}  // namespace vdr::test
