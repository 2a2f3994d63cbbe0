#pragma once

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

}  // namespace vdr::test
