#pragma once

#include <QDir>
#include <QString>

// The bundled style names its archive, glyphs and sprites relative to itself, but
// MBTiles URLs need a full path and asset URLs depend on the host's asset path:
// answers the style text with every relative "mbtiles://" URL made absolute under
// base and every "asset://" URL made a "file://" URL under base.
QString resolveArchives(const QString& json, const QDir& base);
