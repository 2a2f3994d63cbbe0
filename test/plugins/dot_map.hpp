#pragma once

// A map of coloured dots on white for judging where a map item draws places: the dots' pixels
// come from the Mercator formulas, independent of the engine.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace vdr::test {

struct Place {
    double latitude;
    double longitude;
};

// The place under a pixel of a flat, unturned view of `size` centred on `centre`.
inline Place placeAt(Place centre, double zoom, QSizeF size, QPointF pixel) {
    constexpr double pi = std::numbers::pi;
    const double worldSize = 512 * std::pow(2.0, zoom);
    const double cx = worldSize * (centre.longitude + 180) / 360;
    const double cy = worldSize * (0.5 - std::log(std::tan(pi / 4 + centre.latitude * pi / 360)) / (2 * pi));
    const double x = cx + pixel.x() - size.width() / 2;
    const double y = cy + pixel.y() - size.height() / 2;
    return {std::atan(std::sinh(pi * (1 - 2 * y / worldSize))) * 180 / pi, x / worldSize * 360 - 180};
}

// The middle of the pixels near `colour`, in logical pixels, if there are enough of them for a dot.
inline std::optional<QPointF> dotAt(const QImage& image, QColor colour) {
    double sumX = 0;
    double sumY = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <
                30) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    }
    if (count < 5) {
        return std::nullopt;
    }
    // As the pointer's position, whatever the window's pixel ratio.
    return QPointF(sumX / count, sumY / count) / image.devicePixelRatio();
}

struct Dot {
    Place place;
    QColor colour;
};

// Writes a style of white ground and the dots (radius 4) to `path`.
inline bool writeDotStyle(const QString& path, const std::vector<Dot>& dots) {
    QString features;
    for (const Dot& dot : dots) {
        if (!features.isEmpty()) {
            features += QStringLiteral(",");
        }
        features += QStringLiteral(R"({"type": "Feature", "properties": {"c": "%1"},
            "geometry": {"type": "Point", "coordinates": [%2, %3]}})")
                        .arg(dot.colour.name())
                        .arg(dot.place.longitude, 0, 'g', 17)
                        .arg(dot.place.latitude, 0, 'g', 17);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString style = QStringLiteral(R"({"version": 8,
      "sources": {"dots": {"type": "geojson", "data": {"type": "FeatureCollection", "features": [%1]}}},
      "layers": [{"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
                 {"id": "dots", "type": "circle", "source": "dots",
                  "paint": {"circle-color": ["get", "c"], "circle-radius": 4}}]})")
                              .arg(features);
    return file.write(style.toUtf8()) > 0;
}

// A map item "map" of `size` with this camera and style, and the host's handlers inside it.
inline QByteArray mapSource(QSize size, const QString& style, Place centre, double zoom, const char* handlers) {
    return QStringLiteral(R"(Veldra {
    id: map
    width: %1; height: %2
    style: "%3"
    coordinate: [%4, %5]
    zoomLevel: %6
    %7
}
)")
        .arg(size.width())
        .arg(size.height())
        .arg(style)
        .arg(centre.latitude)
        .arg(centre.longitude)
        .arg(zoom)
        .arg(QString::fromLatin1(handlers))
        .toUtf8();
}

// A host's mouse handling for a map item with the id "map", as QML applications write it: a drag
// pans, a wheel notch zooms half a level about the pointer.
inline constexpr const char* mouseGestures = R"(MouseArea {
        anchors.fill: parent
        property point last
        onPressed: (mouse) => last = Qt.point(mouse.x, mouse.y)
        onPositionChanged: (mouse) => {
            map.pan(Qt.point(mouse.x - last.x, mouse.y - last.y))
            last = Qt.point(mouse.x, mouse.y)
        }
        onWheel: (wheel) => map.scale(Math.pow(2, wheel.angleDelta.y / 240), Qt.point(wheel.x, wheel.y))
    })";

// Runs the event loop until `done` holds or the time is up.
inline bool waitUntilShown(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

}  // namespace vdr::test
