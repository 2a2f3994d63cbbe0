/*
 * Sets up a Qt offscreen surface and an OpenGL ES context for each test, resolves the GL functions
 * through that context and leaves a complete framebuffer bound with a matching viewport.
 * Unsuitable surroundings skip the test, whereas a context of the wrong kind fails it. Teardown
 * has to cope with a setup that stopped at any step. The remaining helpers draw into the
 * framebuffer, read it back and compare images, and the drawing and reading need the context
 * current.
 */
#include "support/gl_context_fixture.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <vdr/gl/enums.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace vdr::test {

// Defined here, where the Qt classes are complete; the header only declares them, and unique_ptr
// needs the full type to delete its object.
GlContextFixture::GlContextFixture() = default;
GlContextFixture::~GlContextFixture() = default;

// A skip or a failed assertion returns from this method at once, but googletest still calls
// TearDown, which may then find no surface or context.
void GlContextFixture::SetUp() {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "GL tests need the xcb platform on an X display (run them through scripts/with-display.sh); "
                        "platform is "
                     << QGuiApplication::platformName().toStdString();
    const char* integration = std::getenv("QT_XCB_GL_INTEGRATION");
    // getenv answers null for an unset variable, so the pointer is tested before strcmp reads it.
    if (wantsDebugContext() && !(integration && std::strcmp(integration, "xcb_egl") == 0))
        GTEST_SKIP() << "a debug context needs QT_XCB_GL_INTEGRATION=xcb_egl (the .debug_context CTest entry)";

    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    if (wantsDebugContext())
        format.setOption(QSurfaceFormat::DebugContext);

    surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(format);
    surface->create();
    glContext = std::make_unique<QOpenGLContext>();
    glContext->setFormat(format);
    if (!glContext->create())
        GTEST_SKIP() << "no OpenGL ES 3.0 context on this display";
    // A default format silently gives desktop GL, which hides ES-invalid calls.
    ASSERT_TRUE(glContext->isOpenGLES()) << "the context is not OpenGL ES";
    ASSERT_GE(glContext->format().majorVersion(), 3);
    ASSERT_TRUE(glContext->makeCurrent(surface.get()));

    // Has to follow makeCurrent and the creation of the context, since lookup asks glContext for
    // each address.
    functions = gl::GlFunctions::resolve([this](const char* name) { return lookup(name); });
    if (const char* expected = std::getenv("VELDRA_EXPECT_RENDERER")) {
        // A substring is enough, because driver names usually carry version details as well.
        ASSERT_NE(rendererName().find(expected), std::string::npos) << "running on " << rendererName();
    }
    // Asks GL itself, as a requested debug option may go unheeded by the platform.
    if (wantsDebugContext()) {
        gl::GLint flags = 0;
        functions.glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        ASSERT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT) << "asked for a debug context and got none";
    }

    functions.glGenRenderbuffers(1, &color);
    functions.glBindRenderbuffer(GL_RENDERBUFFER, color);
    functions.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width, size.height);
    // One packed renderbuffer serves both depth and stencil, so it is attached twice below.
    functions.glGenRenderbuffers(1, &depthStencil);
    functions.glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    functions.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.width, size.height);
    functions.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    functions.glGenFramebuffers(1, &fbo);
    functions.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    functions.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    functions.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    functions.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    ASSERT_EQ(functions.glCheckFramebufferStatus(GL_FRAMEBUFFER), gl::GLenum(GL_FRAMEBUFFER_COMPLETE));
    functions.glViewport(0, 0, size.width, size.height);
}

void GlContextFixture::TearDown() {
    // GL names can only be deleted with their context current. If a test left it released, this
    // part is skipped and the names go with the context. A current context also implies that the
    // functions were resolved, since SetUp does that right after making it current.
    if (glContext && QOpenGLContext::currentContext() == glContext.get()) {
        functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (fbo)
            functions.glDeleteFramebuffers(1, &fbo);
        const gl::GLuint buffers[] = {color, depthStencil};
        // Needs no check like the one for fbo, as GL ignores the name 0.
        functions.glDeleteRenderbuffers(2, buffers);
        glContext->doneCurrent();
    }
    // The context goes before the surface it was made current on.
    glContext.reset();
    surface.reset();
}

gl::GlProc GlContextFixture::lookup(const char* name) const {
    return glContext ? glContext->getProcAddress(name) : nullptr;
}

void GlContextFixture::doneCurrent() {
    glContext->doneCurrent();
}

void GlContextFixture::makeCurrent() {
    // A failed assertion leaves only this method; the calling test goes on unless it checks for
    // the failure.
    ASSERT_TRUE(glContext->makeCurrent(surface.get()));
}

std::string GlContextFixture::rendererName() const {
    const auto* text = reinterpret_cast<const char*>(functions.glGetString(GL_RENDERER));
    return text ? text : "";
}

// Linux lists each thread of the process as a directory here, with the thread's name in comm. A
// thread that ends during the walk may have no readable name and is then not counted.
int GlContextFixture::rasterizerThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("llvmpipe-"))
            ++count;
    }
    return count;
}

QImage GlContextFixture::readPixels() {
    QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGBA8888_Premultiplied);
    functions.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Rows aligned to 4 bytes match QImage's scan lines. The framebuffer binding and this
    // alignment stay set after the call.
    functions.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    functions.glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // GL delivers the bottom row first, so the image is flipped vertically: GL row 0 becomes image
    // row 47.
    return image.mirrored(false, true);
}

void GlContextFixture::save(const QImage& image, const std::string& name) {
    image.save(QString::fromStdString("/tmp/" + name + ".png"));
}

void GlContextFixture::fillRect(float x0, float y0, float x1, float y1, float z, const QColor& color) {
    const auto& f = functions;
    static const char* vertexSource =
        "#version 300 es\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n";
    static const char* fragmentSource =
        "#version 300 es\nprecision mediump float;\nuniform vec4 u_color;\nout vec4 fragColor;\n"
        "void main() { fragColor = u_color; }\n";
    const gl::GLuint vs = f.glCreateShader(GL_VERTEX_SHADER);
    f.glShaderSource(vs, 1, &vertexSource, nullptr);
    f.glCompileShader(vs);
    const gl::GLuint fs = f.glCreateShader(GL_FRAGMENT_SHADER);
    f.glShaderSource(fs, 1, &fragmentSource, nullptr);
    f.glCompileShader(fs);
    const gl::GLuint program = f.glCreateProgram();
    f.glAttachShader(program, vs);
    f.glAttachShader(program, fs);
    // Takes effect only at linking, so it must come first; location 0 is the one the vertex array
    // below enables.
    f.glBindAttribLocation(program, 0, "a_pos");
    f.glLinkProgram(program);
    gl::GLint linked = 0;
    f.glGetProgramiv(program, 0x8B82, &linked);
    if (linked != 1)
        ADD_FAILURE() << "the rectangle program does not link";
    f.glUseProgram(program);
    const float rgba[] = {float(color.redF()), float(color.greenF()), float(color.blueF()), 1};
    f.glUniform4fv(f.glGetUniformLocation(program, "u_color"), 1, rgba);

    // Corners in strip order: -1, -1, 1, 1 gives (-1, -1), (1, -1), (-1, 1), (1, 1), two triangles
    // that share the diagonal.
    const float quad[] = {x0, y0, z, x1, y0, z, x0, y1, z, x1, y1, z};
    gl::GLuint array = 0;
    gl::GLuint buffer = 0;
    f.glGenVertexArrays(1, &array);
    f.glBindVertexArray(array);
    f.glGenBuffers(1, &buffer);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    f.glEnableVertexAttribArray(0);
    f.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    f.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    f.glBindVertexArray(0);
    f.glDeleteBuffers(1, &buffer);
    f.glDeleteVertexArrays(1, &array);
    // The program is still in use, so GL only marks it and frees it once another program replaces
    // it.
    f.glDeleteProgram(program);
    f.glDeleteShader(vs);
    f.glDeleteShader(fs);
}

int GlContextFixture::largestDifference(const QImage& a, const QImage& b) {
    // Channels differ by 255 at most, so 256 exceeds every tolerance a real comparison could meet.
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // Takes the maximum over channels, not their sum: (10, 20, 30, 255) against (12, 20,
            // 25, 255) gives 5.
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
        }
    }
    return worst;
}

}  // namespace vdr::test
