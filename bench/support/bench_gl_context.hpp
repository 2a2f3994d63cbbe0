#pragma once

// A current OpenGL ES 3.0 context for a whole benchmark program. Run the
// program under scripts/with-display.sh with QT_QPA_PLATFORM=xcb.
#include <vdr/gl/opengl_renderer_backend.hpp>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <memory>

namespace vdr::bench {

struct GlBenchContext {
    GlBenchContext() {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        if (context.create() && context.isOpenGLES() && context.makeCurrent(&surface))
            backend = std::make_unique<gl::OpenGLRendererBackend>(gfx::ContextMode::Unique);
    }
    QOffscreenSurface surface;
    QOpenGLContext context;
    // Null when no ES 3.0 context can be had.
    std::unique_ptr<gl::OpenGLRendererBackend> backend;
};

inline std::unique_ptr<GlBenchContext>& glBenchInstance() {
    static std::unique_ptr<GlBenchContext> instance;
    return instance;
}

// Made on first use and ended with the application, which its context needs.
inline GlBenchContext& glOnce() {
    auto& instance = glBenchInstance();
    if (!instance) {
        instance = std::make_unique<GlBenchContext>();
        qAddPostRoutine([] { glBenchInstance().reset(); });
    }
    return *instance;
}

}  // namespace vdr::bench
