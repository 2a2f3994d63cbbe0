#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <string>

namespace vdr::test {

// A file's bytes, or nothing when it cannot be read: what a test server hands out for a fixture.
inline std::string fileContents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace vdr::test
