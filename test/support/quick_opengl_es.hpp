#pragma once

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>

namespace vdr::test {

// Qt Quick on OpenGL ES 3.0; without it a default format silently gives desktop GL.
// Call before the first window (or the application) exists.
inline void useOpenGLESForQtQuick() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    QSurfaceFormat::setDefaultFormat(format);
}

// Qt Quick draws on OpenGL here: an X display, and not the software scene graph that the suite runs in
// a process of its own.
inline bool hasOpenGLSceneGraph() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") && qgetenv("QT_QUICK_BACKEND") != "software";
}

// Why a test of the OpenGL scene graph skips without one.
inline constexpr const char* noOpenGLSceneGraph =
    "needs an X display (run under scripts/with-display.sh) and the OpenGL scene graph";

}  // namespace vdr::test
