#pragma once

#include <QString>

#include <optional>

namespace QVeldra {

class Settings;

// The style a new map item starts with: its own style text, else the first of the
// settings' styles, else the first provider style; none when all are empty.
std::optional<QString> initialStyleUrl(const QString& style, const Settings& settings);

}  // namespace QVeldra
