#pragma once

#include "frame_reference.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <QImage>
#include <QOpenGLFramebufferObject>

#include <memory>
#include <string>

namespace vdr::test {

// A continuous map on a framebuffer of the camera's size, drawing whenever it asks, as an interactive host does;
// on the current OpenGL ES context.
class FramebufferMap {
public:
    FramebufferMap(const QVeldra::Settings& settings, const FlatCamera& camera, const std::string& style,
                   double bearing = 0)
        : target(camera.size, QOpenGLFramebufferObject::CombinedDepthStencil),
          map(nullptr, settings, camera.size, 1.0) {
        map.setCoordinateZoom(QVeldra::Coordinate(camera.latitude, camera.longitude), camera.zoom);
        map.setBearing(bearing);
        map.createRenderer();
        map.updateRenderer(camera.size, 1.0, target.handle());
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [this] { map.render(); });
        map.setStyleJson(QString::fromStdString(style));
    }
    ~FramebufferMap() { map.destroyRenderer(); }

    QImage picture() { return target.toImage().convertToFormat(QImage::Format_RGB32); }
    QVeldra::Map& operator*() { return map; }
    QVeldra::Map* operator->() { return &map; }

private:
    QOpenGLFramebufferObject target;
    QVeldra::Map map;
};

}  // namespace vdr::test
