/*
 * Rewrites the quoted archive and asset URLs in one pass from left to right, working on the text
 * without parsing the JSON: what lies between two matches is copied unchanged, and the rest
 * follows the last match.
 */
#include "style_archives.hpp"

#include <QRegularExpression>

QString resolveArchives(const QString& json, const QDir& base) {
    // "asset://" files (glyphs, sprites) become "file://" ones, so hosts whose asset path is elsewhere find them.
    static const QRegularExpression relative(QStringLiteral("\"(mbtiles|asset)://([^/\"][^\"]*)\""));
    QString result;
    qsizetype last = 0;
    auto it = relative.globalMatch(json);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString scheme =
            match.captured(1) == QStringLiteral("asset") ? QStringLiteral("file") : match.captured(1);
        result += json.mid(last, match.capturedStart() - last);
        result += QStringLiteral("\"") + scheme + QStringLiteral("://") + base.absoluteFilePath(match.captured(2)) +
                  QStringLiteral("\"");
        last = match.capturedEnd();
    }
    return result + json.mid(last);
}
