#include "style_archives.hpp"

#include <QRegularExpression>

QString resolveArchives(const QString& json, const QDir& base) {
    static const QRegularExpression relative(QStringLiteral("\"mbtiles://([^/\"][^\"]*)\""));
    QString result;
    qsizetype last = 0;
    auto it = relative.globalMatch(json);
    while (it.hasNext()) {
        const auto match = it.next();
        result += json.mid(last, match.capturedStart() - last);
        result += QStringLiteral("\"mbtiles://") + base.absoluteFilePath(match.captured(1)) + QStringLiteral("\"");
        last = match.capturedEnd();
    }
    return result + json.mid(last);
}
