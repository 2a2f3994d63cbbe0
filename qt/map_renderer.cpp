#include "map_renderer.hpp"

#include "conversion.hpp"

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/backend_scope.hpp>
#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/update_parameters.hpp>

#include <QOpenGLContext>
#include <QThreadStorage>

#include <cmath>
#include <limits>
#include <optional>

namespace QVeldra {

namespace {

// One engine scheduler check per render thread.
QThreadStorage<bool> schedulerChecked;

}  // namespace

MapRenderer::MapRenderer(double pixelRatio, std::uint8_t contextMode, const QString& localFontFamily)
    : backend(std::make_unique<vdr::gl::OpenGLRendererBackend>(static_cast<vdr::gfx::ContextMode>(contextMode))) {
    if (!schedulerChecked.hasLocalData()) {
        vdr::Scheduler::current(true);
        schedulerChecked.setLocalData(true);
    }
    std::optional<std::string> family;
    if (!localFontFamily.isEmpty()) {
        family = localFontFamily.toStdString();
    }
    renderer = std::make_unique<vdr::Renderer>(*backend, static_cast<float>(pixelRatio), family);
}

MapRenderer::~MapRenderer() {
    // The host may have another map's context current by now (or have destroyed ours).
    const auto pause = backend->pauseForeignContext();
    renderer.reset();
    backend.reset();
}

void MapRenderer::updateParameters(std::shared_ptr<vdr::UpdateParameters> parameters_) {
    std::lock_guard lock(mutex);
    parameters = std::move(parameters_);
}

void MapRenderer::updateRenderer(const QSize& size, double pixelRatio, quint32 framebuffer) {
    // A side without area (a default QSize is -1 by -1) is 0 pixels, not four billion.
    const vdr::Size logical = sizeToEngine(size);
    // Rounded as Qt rounds a window's or widget's device pixels: cut off, the last
    // column and row of a host's framebuffer stay undrawn at fractional ratios.
    // A ratio that is not a positive number, or one that takes a side beyond
    // what a GL size holds, gives no area rather than an undefined cast.
    const auto pixels = [ratio = pixelRatio](std::uint32_t side) -> std::uint32_t {
        const double scaled = std::floor(side * ratio + 0.5);
        return scaled >= 0 && scaled <= double(std::numeric_limits<std::int32_t>::max()) ? std::uint32_t(scaled) : 0;
    };
    backend->updateRenderer(vdr::Size{pixels(logical.width), pixels(logical.height)}, framebuffer);
}

void MapRenderer::setOpenGLRenderTarget(quint32 texture, const QSize& size) {
    backend->setOpenGLRenderTarget(texture, sizeToEngine(size));
}

quint32 MapRenderer::colorTextureId() const {
    return backend->colorTextureId();
}

void MapRenderer::render() {
    std::shared_ptr<vdr::UpdateParameters> snapshot;
    {
        std::lock_guard lock(mutex);
        snapshot = parameters;
    }
    if (!snapshot) {
        return;
    }
    // GL entry points come from the current context: without one the first frame would call
    // through null pointers, and a later one would draw nowhere.
    if (QOpenGLContext::currentContext() == nullptr) {
        qWarning("QVeldra::Map::render: no OpenGL context is current; nothing is drawn");
        return;
    }
    vdr::gfx::ActiveBackendScope scope(*backend);
    renderer->render(snapshot);
}

void MapRenderer::setObserver(vdr::RendererObserver* observer) {
    renderer->setObserver(observer);
}

}  // namespace QVeldra
