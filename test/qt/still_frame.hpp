#pragma once

#include "frame_reference.hpp"

#include <QImage>
#include <QMargins>
#include <QString>

#include <functional>
#include <optional>

namespace QVeldra {
class Map;
class Settings;
}  // namespace QVeldra

namespace vdr::test {

// What a still may add to the flat camera: turned, tilted, and drawn at a pixel ratio.
struct StillTilt {
    double bearing = 0;
    double pitch = 0;
    double pixelRatio = 1;
};

// A picture of the style at the camera through QVeldra::Map's static render path, drawn into a framebuffer of
// the camera's size times the pixel ratio on the current OpenGL ES context. Empty, with `error` set, when the
// render failed or timed out. Margins move the camera's focal point, as a host's overlays would.
std::optional<QImage> renderStillFrame(const QVeldra::Settings& settings, const QString& styleJson,
                                       const FlatCamera& camera, QString& error, const StillTilt& tilt = {},
                                       const QMargins& margins = {});

// A picture through QVeldra::Map's static render path of a map of `size` logical pixels at `pixelRatio`, made
// with `settings` and given its style, camera and edits by `prepare` before the renderer exists.
std::optional<QImage> renderPreparedStill(const QVeldra::Settings& settings, const QSize& size, double pixelRatio,
                                          const std::function<void(QVeldra::Map&)>& prepare, QString& error);

}  // namespace vdr::test
