/*
 * Draws one still picture of a map offscreen and returns it as a QImage, or nothing with a message
 * in `error`. The style and camera are packed into a callback, which runs on a fresh map before
 * its renderer exists; the static render is then started and waited for. The caller's OpenGL
 * context must stay current throughout.
 */
#include "still_frame.hpp"

#include "support/event_loop.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QOpenGLFramebufferObject>
#include <QSignalSpy>

namespace vdr::test {

std::optional<QImage> renderPreparedStill(const QVeldra::Settings& settings, const QSize& size, double pixelRatio,
                                          const std::function<void(QVeldra::Map&)>& prepare, QString& error) {
    // The size is in device pixels: 256 by 256 at ratio 1.5 gives 384 by 384.
    QOpenGLFramebufferObject framebuffer(size * pixelRatio, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!framebuffer.isValid()) {
        error = QStringLiteral("no framebuffer of that size");
        return std::nullopt;
    }
    QVeldra::Map map(nullptr, settings, size, pixelRatio);
    prepare(map);
    map.createRenderer();
    map.updateRenderer(size, pixelRatio, framebuffer.handle());
    // The map only asks to be drawn; without this connection nothing would render and the wait
    // would time out.
    QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&map] { map.render(); });
    QSignalSpy finished(&map, &QVeldra::Map::staticRenderFinished);
    map.startStaticRender();
    const bool done = waitFor([&] { return !finished.isEmpty(); }, 120000);
    std::optional<QImage> image;
    if (!done) {
        error = QStringLiteral("the static render never finished");
    } else if (error = finished.first().at(0).toString(); error.isEmpty()) {
        // Reached only with an empty message, so success also clears any older text in `error`.
        image = framebuffer.toImage().convertToFormat(QImage::Format_RGB32);
    }
    map.destroyRenderer();
    return image;
}

std::optional<QImage> renderStillFrame(const QVeldra::Settings& settings, const QString& styleJson,
                                       const FlatCamera& camera, QString& error, const StillTilt& tilt,
                                       const QMargins& margins) {
    return renderPreparedStill(
        settings, camera.size, tilt.pixelRatio,
        [&](QVeldra::Map& map) {
            map.setStyleJson(styleJson);
            map.setMargins(margins);
            map.setCoordinateZoom({camera.latitude, camera.longitude}, camera.zoom);
            map.setBearing(tilt.bearing);
            map.setPitch(tilt.pitch);
        },
        error);
}

}  // namespace vdr::test
