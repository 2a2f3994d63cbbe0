#pragma once

#include <QDir>
#include <QString>

// The bundled style names its archive relative to itself, but MBTiles URLs need a
// full path: answers the style text with every relative "mbtiles://" URL made
// absolute under base.
QString resolveArchives(const QString& json, const QDir& base);
