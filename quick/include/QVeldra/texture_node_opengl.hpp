#pragma once

#include <QVeldra/texture_node_base.hpp>

#include <memory>

class QSGTexture;

namespace QVeldra {

// Renders the map into its own framebuffer on the scene graph's render thread.
class Q_VELDRA_QUICK_EXPORT TextureNodeOpenGL : public TextureNodeBase {
public:
    using TextureNodeBase::TextureNodeBase;
    ~TextureNodeOpenGL() override;

    void resize(const QSize& size, double pixelRatio, QQuickWindow* window) override;
    void render(QQuickWindow* window) override;

    bool rendererBound() const { return m_rendererBound; }
    quint32 framebuffer() const { return m_fbo; }

private:
    bool m_rendererBound{false};
    quint32 m_fbo{0};
    // Only the wrapper the node shows; each frame makes a new one.
    std::unique_ptr<QSGTexture> m_wrapper;
};

}  // namespace QVeldra
