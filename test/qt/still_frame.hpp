#pragma once

#include "frame_reference.hpp"

#include <QImage>
#include <QString>

#include <optional>

namespace QVeldra {
class Settings;
}

namespace vdr::test {

// A picture of the style at the camera through QVeldra::Map's static render path, drawn into a framebuffer of
// the camera's size on the current OpenGL ES context. Empty, with `error` set, when the render failed or timed out.
std::optional<QImage> renderStillFrame(const QVeldra::Settings& settings, const QString& styleJson,
                                       const FlatCamera& camera, QString& error);

}  // namespace vdr::test
