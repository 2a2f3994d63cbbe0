#include <QVeldra/texture_node_opengl.hpp>

#include <QVeldra/map.hpp>

#include "map_release.hpp"
#include "renderer_owner.hpp"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <cmath>

namespace QVeldra {

TextureNodeOpenGL::~TextureNodeOpenGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // The renderer's GL objects live in this context: free them while it is current.
    // Without a context the renderer cannot be freed; the claim goes all the same, so that it never
    // outlives this node.
    if (m_map && m_rendererBound && releaseRenderer(*m_map, this, [this, context] {
            if (context != nullptr) {
                m_map->destroyRenderer();
            }
        })) {
        // A node of another window waits for the renderer: a frame there makes its own.
        Q_EMIT m_map->needsRendering();
    }
    if (m_fbo != 0 && context != nullptr) {
        GLuint name = m_fbo;
        context->functions()->glDeleteFramebuffers(1, &name);
    }
    // The map belongs to the thread that made it: off that thread our reference is released there.
    releaseOnMapThread(std::move(m_map));
}

void TextureNodeOpenGL::resize(const QSize& size, double pixelRatio, QQuickWindow*) {
    m_size = clamped(size);
    m_pixelRatio = pixelRatio;
    if (m_map) {
        m_map->resize(m_size, m_pixelRatio);
    }
}

void TextureNodeOpenGL::render(QQuickWindow* window) {
    if (!m_map || m_size.width() < 1 || m_size.height() < 1) {
        return;
    }
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr) {
        return;
    }
    QOpenGLFunctions* gl = context->functions();

    if (!m_rendererBound) {
        // The item moved here from another window whose node still holds the renderer.
        if (!claimRenderer(*m_map, this)) {
            return;
        }
        m_map->createRenderer(nullptr);
        m_rendererBound = true;
    }
    m_map->resize(m_size, m_pixelRatio);
    if (m_fbo == 0) {
        GLuint name = 0;
        gl->glGenFramebuffers(1, &name);
        m_fbo = name;
    }
    // Read before updateRenderer, which may bind the map's framebuffer already.
    GLint previous = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    m_map->updateRenderer(m_size, m_pixelRatio, m_fbo);

    window->beginExternalCommands();
    m_map->render();
    gl->glFlush();
    window->endExternalCommands();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, previous != 0 ? GLuint(previous) : context->defaultFramebufferObject());

    const quint32 textureId = m_map->getFramebufferTextureId();
    if (textureId == 0) {
        return;
    }
    const QSize pixelSize(int(std::lround(m_size.width() * m_pixelRatio)),
                          int(std::lround(m_size.height() * m_pixelRatio)));
    QSGTexture* wrapper = QNativeInterface::QSGOpenGLTexture::fromNative(textureId, window, pixelSize,
                                                                         QQuickWindow::TextureHasAlphaChannel);
    if (wrapper == nullptr) {
        return;
    }
    // The node never owns the GL texture; the previous wrapper goes once the new one is set.
    setTexture(wrapper);
    setOwnsTexture(false);
    m_wrapper.reset(wrapper);
    setRect(QRectF(QPointF(0, 0), QSizeF(m_size)));
    setFiltering(QSGTexture::Linear);
    markDirty(QSGNode::DirtyMaterial);
}

}  // namespace QVeldra
