/*
 * Paints vector tiles with QPainter as an independent reference for the map renderer and measures
 * how well two pictures agree. Tiles are read from an MBTiles archive, decoded, and projected by a
 * flat camera without bearing or pitch. Pictures are then compared by the area of each colour
 * class, by a per-pixel tolerance, or by ImageMagick's compare. The colour comparison runs in two
 * steps: classOverlaps counts the pixels and expectClassesCover turns the counts into test
 * expectations.
 */
#include "frame_reference.hpp"

#include <vdr/tile/pbf_tile_data.hpp>
#include <vdr/util/compression.hpp>
#include <vdr/util/tile_geometry.hpp>

#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vdr::test {

namespace {

// The world is this many pixels wide at zoom 0 and doubles with each zoom, so it measures 4096 at
// zoom 3.
constexpr double tileSize = 512;

double worldSize(double zoom) {
    return tileSize * std::exp2(zoom);
}

// Web Mercator in pixels, with the origin at the north-west corner and y growing southward.
// Latitude 0 and longitude 0 at zoom 0 give (256, 256). The logarithm has no finite value at the
// south pole, so latitudes have to stay inside the poles.
QPointF worldPoint(double lat, double lon, double zoom) {
    const double size = worldSize(zoom);
    const double y = std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
    return {(lon + 180) / 360 * size, (1 - y / std::numbers::pi) / 2 * size};
}

// Puts all rings of a feature into one path. With the odd-even rule a ring inside another cuts a
// hole, whichever way its points run; separate paths would paint over the hole.
QPainterPath ringsPath(const FlatCamera& camera, const ReferenceTile& tile, const GeometryCollection& rings,
                       bool close) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const auto& ring : rings) {
        if (ring.empty())
            continue;
        path.moveTo(camera.project(tile.z, tile.x, tile.y, ring[0].x, ring[0].y));
        for (std::size_t i = 1; i < ring.size(); ++i)
            path.lineTo(camera.project(tile.z, tile.x, tile.y, ring[i].x, ring[i].y));
        if (close)
            path.closeSubpath();
    }
    return path;
}

void paintCircle(QPainter& painter, const ReferenceLayer& layer, QPointF centre, QColor color) {
    // The stroke lies outside the radius. Circles fade their edges over the pixel inside them, so the
    // half-covered pixels lie half a pixel in, where QPainter's own edges are centred.
    if (layer.strokeWidth > 0) {
        painter.setPen(QPen(layer.strokeColor, layer.strokeWidth));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(color);
    // The pen is centred on the ellipse, so half its width is added to push the stroke outward. A
    // radius of 5 with a stroke of 2 gives 5.5, and the pen covers 4.5 to 6.5; without a stroke
    // the result is 4.5.
    const double r = layer.size - 0.5 + layer.strokeWidth / 2;
    painter.drawEllipse(centre, r, r);
}

}  // namespace

// Converts a position inside a tile to view pixels, with the camera's centre in the middle of the
// view. Positions outside the tile's extent work as well, as the geometry in a tile's buffer
// needs.
QPointF FlatCamera::project(int z, int x, int y, double tx, double ty) const {
    // The width of one tile of level z on screen: at camera zoom 3 it is 4096 / 8 = 512 for z 3
    // and 1024 for z 2.
    const double scale = worldSize(zoom) / std::exp2(z);
    const QPointF centre = worldPoint(latitude, longitude, zoom);
    return {(x + tx / tileExtent) * scale - centre.x() + size.width() / 2.0,
            (y + ty / tileExtent) * scale - centre.y() + size.height() / 2.0};
}

QPointF FlatCamera::project(double lat, double lon) const {
    const QPointF centre = worldPoint(latitude, longitude, zoom);
    return worldPoint(lat, lon, zoom) - centre + QPointF(size.width() / 2.0, size.height() / 2.0);
}

// Lists columns and rows that the view touches, cut off at the edges of the world and not wrapped
// around it. At zoom 3 a view 1024 pixels wide, centred on longitude 10, spans about 1650 to 2674
// and so takes columns 3 to 5.
std::vector<std::pair<int, int>> FlatCamera::coveringTiles(int z) const {
    const QPointF centre = worldPoint(latitude, longitude, zoom);
    const double scale = worldSize(zoom) / std::exp2(z);
    const int count = 1 << z;
    const auto first = [&](double v) { return std::clamp(int(std::floor(v / scale)), 0, count - 1); };
    // An edge exactly on a tile border doesn't pull in the next tile: 1024 / 512 gives 2, and the
    // last column is 1.
    const auto last = [&](double v) { return std::clamp(int(std::ceil(v / scale)) - 1, 0, count - 1); };
    std::vector<std::pair<int, int>> tiles;
    for (int x = first(centre.x() - size.width() / 2.0); x <= last(centre.x() + size.width() / 2.0); ++x) {
        for (int y = first(centre.y() - size.height() / 2.0); y <= last(centre.y() + size.height() / 2.0); ++y)
            tiles.emplace_back(x, y);
    }
    return tiles;
}

// Paints layer by layer and, within a layer, tile by tile, so a later layer covers an earlier one
// across tile borders too.
QImage paintReference(const FlatCamera& camera, QColor background, const std::vector<ReferenceTile>& tiles,
                      const std::vector<ReferenceLayer>& layers) {
    QImage image(camera.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    // Decoded once, as every layer goes through the tiles again. The index is the same as in
    // tiles, so both lists must keep their order and length.
    std::vector<PbfTileData> decoded;
    decoded.reserve(tiles.size());
    for (const auto& tile : tiles)
        decoded.emplace_back(std::make_shared<const std::string>(tile.data));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& layer : layers) {
        painter.setOpacity(layer.opacity);
        if (layer.sourceLayer.empty()) {
            // The layer before may have left its last tile's clip in place, which would cut off
            // these points.
            painter.setClipping(false);
            for (const QPointF& point : layer.points)
                paintCircle(painter, layer, camera.project(point.x(), point.y()), layer.color);
            continue;
        }
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            const auto& tile = tiles[t];
            const auto data = decoded[t].getLayer(layer.sourceLayer);
            if (!data)
                continue;
            const QRectF square(camera.project(tile.z, tile.x, tile.y, 0, 0),
                                camera.project(tile.z, tile.x, tile.y, tileExtent, tileExtent));
            // Circles reach over their tile's edge; the tile's buffer repeats the points near it.
            painter.setClipping(layer.kind != ReferenceLayer::Kind::Circle);
            painter.setClipRect(square);
            for (std::size_t i = 0; i < data->featureCount(); ++i) {
                const auto feature = data->getFeature(i);
                const auto type = feature->getType();
                // A colour function takes precedence over the layer's constant colour.
                const QColor color = layer.colorOf ? layer.colorOf(*feature) : layer.color;
                switch (layer.kind) {
                    case ReferenceLayer::Kind::Fill: {
                        if (type != FeatureGeometryType::Polygon)
                            break;
                        painter.setPen(layer.outline ? QPen(*layer.outline, 1) : QPen(Qt::NoPen));
                        painter.setBrush(color);
                        painter.drawPath(ringsPath(camera, tile, feature->getGeometries(), true));
                        break;
                    }
                    case ReferenceLayer::Kind::Line: {
                        // A line layer also strokes the borders of polygons, and only those are
                        // closed back to their first point.
                        if (type != FeatureGeometryType::LineString && type != FeatureGeometryType::Polygon)
                            break;
                        QPen pen(color, layer.size, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                        pen.setMiterLimit(2);
                        painter.setPen(pen);
                        painter.setBrush(Qt::NoBrush);
                        painter.drawPath(
                            ringsPath(camera, tile, feature->getGeometries(), type == FeatureGeometryType::Polygon));
                        break;
                    }
                    case ReferenceLayer::Kind::Circle: {
                        if (type != FeatureGeometryType::Point)
                            break;
                        for (const auto& group : feature->getGeometries()) {
                            for (const auto& p : group) {
                                // Leaves out the buffer's copies, which the neighbouring tile
                                // draws itself. The upper bound is exclusive, so a point right on
                                // a shared edge belongs to one tile only and isn't blended twice.
                                if (p.x < 0 || p.y < 0 || p.x >= tileExtent || p.y >= tileExtent)
                                    continue;
                                paintCircle(painter, layer, camera.project(tile.z, tile.x, tile.y, p.x, p.y), color);
                            }
                        }
                        break;
                    }
                }
            }
        }
    }
    painter.end();
    return image;
}

// Pixels in both pictures are part of both counts and are subtracted once: 100 rendered, 90 in the
// reference and 80 in both give 80 / 110, about 0.73. A class found in neither picture counts as
// full agreement, which also avoids a division by zero.
double ClassOverlap::iou() const {
    const long either = rendered + reference - both;
    return either == 0 ? 1.0 : double(both) / double(either);
}

// Assigns each pixel to the nearest palette colour and counts the first classCount colours, so the
// palette must have at least that many entries. Pictures of different sizes give zero counts,
// which expectClassesCover doesn't judge; its returned count reveals that.
std::vector<ClassOverlap> classOverlaps(const QImage& rendered, const QImage& reference,
                                        const std::vector<QColor>& palette, std::size_t classCount, int maxDistance) {
    // In this format a scan line is an array of QRgb, which the casts below depend on.
    const QImage a = rendered.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    const auto classify = [&](QRgb pixel) {
        int best = -1;
        // One more than the limit, so that with the strict comparison a distance equal to
        // maxDistance still matches. On a tie the earlier colour wins, and a pixel too far from
        // all of them stays at -1.
        int bestDistance = maxDistance + 1;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const QRgb c = palette[i].rgb();
            const int d = std::abs(qRed(pixel) - qRed(c)) + std::abs(qGreen(pixel) - qGreen(c)) +
                          std::abs(qBlue(pixel) - qBlue(c));
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        return best;
    };
    std::vector<ClassOverlap> overlaps(classCount);
    for (std::size_t i = 0; i < classCount; ++i)
        overlaps[i].color = palette[i];
    if (a.size() != b.size())
        return overlaps;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int ca = classify(rowA[x]);
            const int cb = classify(rowB[x]);
            if (ca >= 0 && std::size_t(ca) < classCount)
                overlaps[std::size_t(ca)].rendered++;
            if (cb >= 0 && std::size_t(cb) < classCount)
                overlaps[std::size_t(cb)].reference++;
            if (ca == cb && ca >= 0 && std::size_t(ca) < classCount)
                overlaps[std::size_t(ca)].both++;
        }
    }
    return overlaps;
}

// Returns how many classes were large enough to judge. Callers should check it, since no judged
// class also means no failed one.
int expectClassesCover(const std::vector<ClassOverlap>& overlaps, long minPixels, double minIoU) {
    int judged = 0;
    for (const auto& overlap : overlaps) {
        // Classes of a few pixels say nothing about coverage; a class that the reference lacks must stay absent.
        if (overlap.reference < minPixels) {
            EXPECT_LT(overlap.rendered, minPixels) << overlap.color.name().toStdString();
            continue;
        }
        ++judged;
        EXPECT_GE(overlap.iou(), minIoU) << overlap.color.name().toStdString() << ": " << overlap.rendered
                                         << " rendered, " << overlap.reference << " in the reference, " << overlap.both
                                         << " in both";
    }
    return judged;
}

// Counts pixels whose largest channel difference exceeds the tolerance: with a tolerance of 5,
// differences of 5, 5 and 5 pass, while 6, 0 and 0 count. Different sizes give one more than the
// first picture's pixels, a number no real comparison reaches.
long pixelsBeyond(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size())
        return long(a.width()) * a.height() + 1;
    long count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > tolerance)
                ++count;
        }
    return count;
}

// Every early return fills in the reason, so a caller can tell a comparison that didn't take place
// from one that found no difference.
AbsoluteError imageMagickAbsoluteError(const QImage& a, const QImage& b, double fuzzPercent) {
    AbsoluteError result;
    const QString compare = QStandardPaths::findExecutable(QStringLiteral("compare"));
    if (compare.isEmpty()) {
        result.reason = "ImageMagick's compare is not installed";
        return result;
    }
    // Removes both pictures when the function returns, so compare has to be finished by then.
    QTemporaryDir directory;
    const QString first = directory.filePath(QStringLiteral("a.png"));
    const QString second = directory.filePath(QStringLiteral("b.png"));
    if (!a.convertToFormat(QImage::Format_RGB32).save(first) || !b.convertToFormat(QImage::Format_RGB32).save(second)) {
        result.reason = "cannot write the pictures for compare";
        return result;
    }
    QProcess process;
    // The null: output discards the difference picture; only the number is wanted, and compare
    // writes that to the error stream.
    process.start(compare, {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                            QString::number(fuzzPercent) + QLatin1Char('%'), first, second, QStringLiteral("null:")});
    if (!process.waitForFinished(60000)) {
        result.reason = "compare did not finish";
        return result;
    }
    // 0: alike, 1: different, 2: an error.
    const QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // Exit code 1 is a valid result here, since differing pictures are what is being measured.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1) {
        result.reason = "compare failed: " + text.toStdString();
        return result;
    }
    bool ok = false;
    // Some versions add a second figure in brackets, so only the first word is read. It is parsed
    // as a double because large counts can come in exponent form, such as 1.5e+06.
    const double pixels = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    if (!ok) {
        result.reason = "compare wrote no pixel count: " + text.toStdString();
        return result;
    }
    result.pixels = pixels;
    return result;
}

// Returns the tiles in the order asked for but leaves out those it can't find, and gives an empty
// list if the archive doesn't open. Callers compare the sizes to notice either.
std::vector<ReferenceTile> readMBTiles(const QString& path, int z, const std::vector<std::pair<int, int>>& tiles) {
    std::vector<ReferenceTile> result;
    // Qt keeps connections in a list by name, and a fresh name avoids replacing one already in
    // use.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner block destroys the query and the database handle before removeDatabase, which
        // must not run while either still uses the connection.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(QStringLiteral(
                "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"));
            for (const auto& [x, y] : tiles) {
                // Rows count from the south.
                query.addBindValue(z);
                query.addBindValue(x);
                // At zoom 3 the row 2 from the north is stored as 8 - 1 - 2 = 5.
                query.addBindValue((1 << z) - 1 - y);
                if (!query.exec() || !query.next())
                    continue;
                const QByteArray bytes = query.value(0).toByteArray();
                std::string data(bytes.constData(), std::size_t(bytes.size()));
                // Archives may hold tiles compressed or plain, while the decoder used for painting
                // is given plain data.
                if (util::isCompressed(data))
                    data = util::decompress(data);
                result.push_back({z, x, y, std::move(data)});
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace vdr::test
