#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace vdr {
class Renderer;
class RendererObserver;
struct UpdateParameters;
namespace gl {
class OpenGLRendererBackend;
}  // namespace gl
}  // namespace vdr

namespace QVeldra {

// The engine renderer on an OpenGL backend, on the host's render thread. Its
// mutex guards only the stored snapshot and is never held while drawing.
class MapRenderer : public QObject {
    Q_OBJECT

public:
    MapRenderer(double pixelRatio, std::uint8_t contextMode, const QString& localFontFamily);
    ~MapRenderer() override;

    void updateParameters(std::shared_ptr<vdr::UpdateParameters> parameters);
    void updateRenderer(const QSize& size, double pixelRatio, quint32 framebuffer);
    void setOpenGLRenderTarget(quint32 texture, const QSize& size);
    quint32 colorTextureId() const;
    // Draws the stored snapshot; nothing before the first one arrives.
    void render();
    void setObserver(vdr::RendererObserver* observer);

Q_SIGNALS:
    void needsRendering();

private:
    std::mutex mutex;
    std::shared_ptr<vdr::UpdateParameters> parameters;
    std::unique_ptr<vdr::gl::OpenGLRendererBackend> backend;
    std::unique_ptr<vdr::Renderer> renderer;
};

}  // namespace QVeldra
