#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <string>

namespace vdr::test {

// The folder of the example map's data (archive, glyphs, sprites), beside the fixtures.
inline std::string exampleData() {
    return QDir::cleanPath(QStringLiteral(VELDRA_FIXTURES "/../../examples/data")).toStdString();
}

// The example map's style with its archive named by full path, as the example host does; empty when unreadable.
inline std::string bundledStyle() {
    QFile file(QString::fromStdString(exampleData() + "/style.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString json = QString::fromUtf8(file.readAll());
    json.replace(QStringLiteral("\"mbtiles://world.mbtiles\""),
                 QStringLiteral("\"mbtiles://%1/world.mbtiles\"").arg(QString::fromStdString(exampleData())));
    return json.toStdString();
}

}  // namespace vdr::test
