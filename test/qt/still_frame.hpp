#pragma once

#include "frame_reference.hpp"

#include <QImage>
#include <QMargins>
#include <QString>

#include <optional>

namespace QVeldra {
class Settings;
}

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

}  // namespace vdr::test
