#pragma once

#include "frame_reference.hpp"
#include "support/event_loop.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QImage>
#include <QOpenGLFramebufferObject>

#include <memory>
#include <string>

namespace vdr::test {

// A continuous map on a framebuffer of the camera's size, drawing whenever it asks, as an interactive host does;
// on the current OpenGL ES context, with the settings given but for the map mode and a cache of its own in memory.
class FramebufferMap {
public:
    FramebufferMap(const QVeldra::Settings& settings, const FlatCamera& camera, const std::string& style,
                   double bearing = 0)
        : target(camera.size, QOpenGLFramebufferObject::CombinedDepthStencil),
          map(nullptr, running(settings), camera.size, 1.0) {
        map.setCoordinateZoom(QVeldra::Coordinate(camera.latitude, camera.longitude), camera.zoom);
        map.setBearing(bearing);
        map.createRenderer();
        map.updateRenderer(camera.size, 1.0, target.handle());
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [this] { map.render(); });
        map.setStyleJson(QString::fromStdString(style));
    }
    ~FramebufferMap() { map.destroyRenderer(); }

    QImage picture() { return target.toImage().convertToFormat(QImage::Format_RGB32); }

    // Waits until the map is loaded and its picture is within one of `expected` in every channel; answers the
    // pixels of the last picture beyond that (all of them while the map was not loaded).
    long settleOn(const QImage& expected, int milliseconds = 5000) {
        long beyond = 0;
        waitFor(
            [&] {
                beyond = map.isFullyLoaded() ? pixelsBeyond(picture(), expected, 1)
                                             : long(expected.width()) * expected.height();
                return beyond == 0;
            },
            milliseconds);
        return beyond;
    }

    QVeldra::Map& operator*() { return map; }
    QVeldra::Map* operator->() { return &map; }

private:
    static QVeldra::Settings running(QVeldra::Settings settings) {
        settings.setMapMode(QVeldra::Settings::Continuous);
        settings.setCacheDatabasePath(QStringLiteral(":memory:"));
        return settings;
    }

    QOpenGLFramebufferObject target;
    QVeldra::Map map;
};

}  // namespace vdr::test
