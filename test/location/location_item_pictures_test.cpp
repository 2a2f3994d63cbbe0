// Map items and style parameters driven through the controller as the host's map drives it (items
// added before the map exists, changes between frames, the scene graph's update), drawn by a real map
// on OpenGL ES and judged against QPainter drawing the same shapes in Web Mercator.
#include "fake_location_item.hpp"
#include "host_map_item.hpp"

#include <QVeldra/filter_parameter.hpp>
#include <QVeldra/image_parameter.hpp>
#include <QVeldra/layer_parameter.hpp>
#include <QVeldra/source_parameter.hpp>

#include <QFile>
#include <QGeoCircle>
#include <QGeoPath>
#include <QGeoPolygon>
#include <QGeoRectangle>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace QVeldra;

namespace {

constexpr int side = 256;
constexpr double pi = 3.14159265358979323846;

const QColor white(255, 255, 255);
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor green(0, 160, 0);
const QColor blue(0, 0, 255);
const QColor orange(255, 140, 0);
const QColor purple(128, 0, 160);
const QColor paleBlue(224, 224, 255);
const QColor teal(0, 128, 128);

// The host's camera: zoom counted in 256-pixel tiles.
struct View {
    double latitude = 0;
    double longitude = 0;
    double zoom = 4;
    // Where the camera's centre lies in the picture: the middle of the visible area.
    QPointF middle{side / 2.0, side / 2.0};

    QPointF world(double lat, double lon) const {
        const double size = 256.0 * std::exp2(zoom);
        const double y = std::log(std::tan(pi / 4 + lat * pi / 360.0));
        return {(lon + 180.0) / 360.0 * size, (1.0 - y / pi) / 2.0 * size};
    }
    QPointF project(double lat, double lon) const { return world(lat, lon) - world(latitude, longitude) + middle; }
    QPointF project(const QGeoCoordinate& c) const { return project(c.latitude(), c.longitude()); }
};

// What QPainter draws for the reference.
class Reference {
public:
    Reference(const View& view_, QColor background) : view(view_), image(side, side, QImage::Format_RGB32) {
        image.fill(background);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
    }

    QPolygonF ring(const QList<QGeoCoordinate>& path, double shift = 0) const {
        QPolygonF polygon;
        for (const QGeoCoordinate& c : path) {
            polygon.append(view.project(c.latitude(), c.longitude() + shift));
        }
        return polygon;
    }
    // Corners given west to east; `east` may pass 180.
    void rectangle(double south, double west, double north, double east, QColor color, double opacity = 1) {
        painter.setOpacity(opacity);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{view.project(south, west), view.project(south, east), view.project(north, east),
                                      view.project(north, west)});
    }
    void polygon(const QGeoPolygon& shape, QColor color) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addPolygon(ring(shape.perimeter()));
        path.closeSubpath();
        for (qsizetype i = 0; i < shape.holesCount(); ++i) {
            path.addPolygon(ring(shape.holePath(i)));
            path.closeSubpath();
        }
        painter.setOpacity(1);
        painter.fillPath(path, color);
    }
    // The outline by the host's own geodesy, one point a degree.
    void circle(const QGeoCircle& shape, QColor color, double opacity = 1, double shift = 0) {
        QPolygonF outline;
        for (int degree = 0; degree < 360; ++degree) {
            const QGeoCoordinate point = shape.center().atDistanceAndAzimuth(shape.radius(), degree);
            // Unwrapped about the centre, for circles across the antimeridian.
            const double turn = std::round((point.longitude() - shape.center().longitude()) / 360.0);
            outline.append(view.project(point.latitude(), point.longitude() - 360.0 * turn + shift));
        }
        painter.setOpacity(opacity);
        painter.setBrush(color);
        painter.drawPolygon(outline);
    }
    // A one-pixel border along a rectangle's edges.
    void outline(double south, double west, double north, double east, QColor color) {
        painter.setOpacity(1);
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(QPolygonF{view.project(south, west), view.project(south, east), view.project(north, east),
                                      view.project(north, west)});
        painter.setPen(Qt::NoPen);
    }
    void line(const QList<QGeoCoordinate>& path, QColor color, double width, double shift = 0) {
        painter.setOpacity(1);
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        QPolygonF points;
        for (const QGeoCoordinate& c : path) {
            points.append(view.project(c.latitude(), c.longitude() < 0 ? c.longitude() + shift : c.longitude()));
        }
        painter.drawPolyline(points);
        painter.setPen(Qt::NoPen);
    }
    QImage done() {
        painter.end();
        return image;
    }

    const View view;
    QImage image;
    QPainter painter;
};

struct Mismatch {
    QColor color;
    long judged = 0;
    long wrong = 0;

    // All but a few pixels agree.
    bool agrees() const { return wrong <= judged / 100 + 2; }
};

// The nearest palette colour, or -1 when none lies within a small distance (a blend, a colour in
// transition).
int nearest(QRgb pixel, const std::vector<QColor>& palette) {
    int best = -1;
    int bestDistance = 24;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const QRgb c = palette[i].rgb();
        const int d =
            std::abs(qRed(pixel) - qRed(c)) + std::abs(qGreen(pixel) - qGreen(c)) + std::abs(qBlue(pixel) - qBlue(c));
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

// Every pixel takes the nearest palette colour; pixels that lie on an edge of the reference (a
// neighbour of another colour) are not judged, so the two rasterisers may differ by one pixel there.
std::vector<Mismatch> compare(const QImage& renderedImage, const QImage& referenceImage,
                              const std::vector<QColor>& palette) {
    const QImage rendered = renderedImage.convertToFormat(QImage::Format_RGB32);
    std::vector<Mismatch> result(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        result[i].color = palette[i];
    }
    if (rendered.size() != referenceImage.size()) {
        ADD_FAILURE() << "rendered " << rendered.width() << "x" << rendered.height();
        return result;
    }
    std::vector<int> classes(std::size_t(side * side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            classes[std::size_t(y * side + x)] = nearest(referenceImage.pixel(x, y), palette);
        }
    }
    for (int y = 1; y < side - 1; ++y) {
        for (int x = 1; x < side - 1; ++x) {
            const int expected = classes[std::size_t(y * side + x)];
            bool edge = expected < 0;
            for (int dy = -1; dy <= 1 && !edge; ++dy) {
                for (int dx = -1; dx <= 1 && !edge; ++dx) {
                    edge = classes[std::size_t((y + dy) * side + x + dx)] != expected;
                }
            }
            if (edge) {
                continue;
            }
            ++result[std::size_t(expected)].judged;
            if (nearest(rendered.pixel(x, y), palette) != expected) {
                ++result[std::size_t(expected)].wrong;
            }
        }
    }
    return result;
}

// Each colour that the reference shows on at least `minPixels` inner pixels is drawn there, all
// but a few pixels; answers how many colours were judged.
int expectSamePicture(const QImage& rendered, const QImage& reference, const std::vector<QColor>& palette,
                      long minPixels = 40) {
    int judged = 0;
    for (const Mismatch& m : compare(rendered, reference, palette)) {
        if (m.judged < minPixels) {
            continue;
        }
        ++judged;
        EXPECT_TRUE(m.agrees()) << m.color.name().toStdString() << ": " << m.wrong << " of " << m.judged
                                << " inner pixels differ";
    }
    return judged;
}

QString writeStyle(const QTemporaryDir& dir, const QString& name, const QString& json) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(json.toUtf8());
    return QUrl::fromLocalFile(file.fileName()).toString();
}

// A small PNG of one colour; its path, or empty when it could not be written.
QString solidPng(const QTemporaryDir& dir, const QString& name, QColor color) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    return image.save(path) ? path : QString();
}

// A white sheet with a black square from 1 S 1 W to 1 N 1 E, the layer "marks".
QString markedStyle(QColor background) {
    return QStringLiteral(R"({"version": 8, "sources": {"marks": {"type": "geojson", "data":
        {"type": "Polygon", "coordinates": [[[-1, -1], [1, -1], [1, 1], [-1, 1], [-1, -1]]]}}},
      "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "%1"}},
                 {"id": "marks", "type": "fill", "source": "marks", "paint": {"fill-color": "#000000"}}]})")
        .arg(background.name());
}

class GeoJsonSource : public SourceParameter {
    Q_OBJECT
    Q_PROPERTY(QString data MEMBER m_data NOTIFY dataChanged)

public:
    QString m_data;

Q_SIGNALS:
    void dataChanged();
};

// A picture placed on the map by its four corners.
class PictureSource : public SourceParameter {
    Q_OBJECT
    Q_PROPERTY(QString url MEMBER m_url NOTIFY urlChanged)
    Q_PROPERTY(QVariantList coordinates MEMBER m_coordinates NOTIFY coordinatesChanged)

public:
    QString m_url;
    QVariantList m_coordinates;

Q_SIGNALS:
    void urlChanged();
    void coordinatesChanged();
};

class LocationItemPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useLocationRenderLoop(); }

    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X display (run under scripts/with-display.sh)";
        }
        styleUrl = writeStyle(dir, QStringLiteral("marked.json"), markedStyle(white));
        ASSERT_FALSE(styleUrl.isEmpty());
        host = hostMapItemIn(window, QSize(side, side));
        host->metadata = {{"url", styleUrl}};
        host->inspect = [this](TextureNodeOpenGL& node) { style = node.map()->styleUrl(); };
        setView(View());
    }

    void setView(const View& v) {
        view = v;
        host->view.center = QGeoCoordinate(v.latitude, v.longitude);
        host->view.zoom = v.zoom;
        host->controller.changeCameraData();
    }

    // Frames until a picture passes the check (or the time is up); the last picture.
    QImage pictureWhen(const std::function<bool(const QImage&)>& check) {
        QImage shot;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            host->update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (host->frames == 0 || !host->controller.pendingChanges().empty()) {
                continue;
            }
            shot = window->grabWindow();
            if (shot.size() == QSize(side, side) && check(shot)) {
                break;
            }
        }
        return shot;
    }

    // Frames until the picture shows what the reference shows (or the time is up); the last picture.
    QImage pictureLike(const QImage& reference, const std::vector<QColor>& palette, const char* name) {
        const QImage shot = pictureWhen([&](const QImage& picture) {
            for (const Mismatch& m : compare(picture, reference, palette)) {
                if (!m.agrees()) {
                    return false;
                }
            }
            return true;
        });
        if (qEnvironmentVariableIsSet("VELDRA_SAVE_RENDERS")) {
            const QString base = qEnvironmentVariable("VELDRA_SAVE_RENDERS") + "/location_" + name;
            shot.save(base + ".png");
            reference.save(base + "_reference.png");
        }
        EXPECT_TRUE(host->es) << "Qt Quick must run on OpenGL ES";
        return shot;
    }

    QTemporaryDir dir;
    QString styleUrl;
    QString style;
    View view;
    std::unique_ptr<QQuickWindow> window;
    HostMapItem* host = nullptr;
};

FakeLocationItem shapeItem(int kind, const char* name, QGeoShape shape, QColor fill, QColor line, double width = 1) {
    FakeLocationItem item;
    item.kindValue = kind;
    item.objectName = QString::fromLatin1(name);
    item.geoShape = shape;
    item.fill = fill;
    item.line = line;
    item.width = width;
    return item;
}

QList<QGeoCoordinate> coordinates(std::initializer_list<std::pair<double, double>> points) {
    QList<QGeoCoordinate> result;
    for (const auto& [lat, lon] : points) {
        result.append(QGeoCoordinate(lat, lon));
    }
    return result;
}

}  // namespace

// One item of each kind, a polygon with a hole among them, then the changes a host makes between
// frames: colours, opacity, line width, visibility, geometry and removal.
TEST_F(LocationItemPictures, EveryKindIsDrawnWhereQPainterDrawsItAndFollowsItsChanges) {
    const QList<QGeoCoordinate> perimeter = coordinates({{-9, -10}, {-9, -2}, {-2, -2}, {-2, -10}});
    QGeoPolygon withHole(perimeter);
    withHole.addHole(coordinates({{-7, -8}, {-7, -4}, {-4, -4}, {-4, -8}}));
    // A right angle: a plain bevel (sharper corners flip theirs, which QPainter does not do).
    const QList<QGeoCoordinate> bend = coordinates({{-4, 2}, {-8, 6}, {-4, 10}});
    FakeLocationItem rectangle = shapeItem(LocationItem::Rectangle, "lot",
                                           QGeoRectangle(QGeoCoordinate(8, -10), QGeoCoordinate(2, -2)), red, red);
    FakeLocationItem polygon = shapeItem(LocationItem::Polygon, "yard", withHole, green, green);
    FakeLocationItem circle =
        shapeItem(LocationItem::Circle, "pond", QGeoCircle(QGeoCoordinate(5, 6), 350000), blue, blue);
    FakeLocationItem polyline = shapeItem(LocationItem::Polyline, "path", QGeoPath(bend), orange, orange, 6);
    // A kind we do not draw (a route) is reported and must not disturb the others.
    FakeLocationItem route = shapeItem(32, "route", QGeoPath(bend), black, black, 20);
    // The host adds its items when they are declared, before its map draws anything.
    for (const FakeLocationItem* item : {&rectangle, &polygon, &route, &circle, &polyline}) {
        host->add(*item);
    }
    window->show();

    const std::vector<QColor> palette{white, black, red, green, blue, orange, purple, QColor(128, 128, 255)};
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(2, -10, 8, -2, red);
        reference.polygon(withHole, green);
        reference.circle(QGeoCircle(QGeoCoordinate(5, 6), 350000), blue);
        reference.line(bend, orange, 6);
        const QImage expected = reference.done();
        const QImage shot = pictureLike(expected, palette, "items");
        EXPECT_EQ(style, styleUrl);
        EXPECT_EQ(expectSamePicture(shot, expected, palette), 6);
    }

    // Between two frames: the rectangle turns purple and moves east, the circle fades to half, the
    // line widens, the polygon hides.
    rectangle.fill = purple;
    rectangle.line = purple;
    host->controller.itemPropertyChanged(rectangle);
    host->controller.itemSubPropertyChanged(rectangle);
    rectangle.geoShape = QGeoRectangle(QGeoCoordinate(8, -6), QGeoCoordinate(2, 0));
    host->controller.itemGeometryChanged(rectangle);
    circle.itemOpacity = 0.5;
    host->controller.itemPropertyChanged(circle);
    polyline.width = 12;
    host->controller.itemSubPropertyChanged(polyline);
    polygon.visible = false;
    host->controller.itemPropertyChanged(polygon);
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(2, -6, 8, 0, purple);
        reference.circle(QGeoCircle(QGeoCoordinate(5, 6), 350000), blue, 0.5);
        reference.line(bend, orange, 12);
        const QImage expected = reference.done();
        const QImage shot = pictureLike(expected, palette, "items_changed");
        EXPECT_EQ(expectSamePicture(shot, expected, palette), 5);
    }

    // Shown again and the others removed: only the polygon with its hole stays.
    polygon.visible = true;
    host->controller.itemPropertyChanged(polygon);
    for (const FakeLocationItem* item : {&rectangle, &circle, &polyline}) {
        host->remove(*item);
    }
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.polygon(withHole, green);
        const QImage expected = reference.done();
        const QImage shot = pictureLike(expected, palette, "items_removed");
        EXPECT_EQ(expectSamePicture(shot, expected, palette), 3);
        EXPECT_FALSE(host->lastNode->map()->layerExists(QStringLiteral("QtLocation-lot")));
        EXPECT_FALSE(host->lastNode->map()->sourceExists(QStringLiteral("QtLocation-path")));
    }
    window->hide();
}

// Items stack in the order the host added them; with a layer to go before, they all lie under it.
TEST_F(LocationItemPictures, LaterItemsLieOnTopAndAllUnderTheLayerTheyGoBefore) {
    host->controller.setMapItemsBefore(QStringLiteral("marks"));
    FakeLocationItem first = shapeItem(LocationItem::Rectangle, "first",
                                       QGeoRectangle(QGeoCoordinate(4, -6), QGeoCoordinate(-4, 2)), red, red);
    FakeLocationItem second = shapeItem(LocationItem::Rectangle, "second",
                                        QGeoRectangle(QGeoCoordinate(2, -2), QGeoCoordinate(-6, 6)), green, green);
    host->add(first);
    host->add(second);
    window->show();

    const std::vector<QColor> palette{white, black, red, green};
    Reference reference(view, white);
    reference.rectangle(-4, -6, 4, 2, red);
    reference.rectangle(-6, -2, 2, 6, green);
    reference.rectangle(-1, -1, 1, 1, black);
    const QImage expected = reference.done();
    const QImage shot = pictureLike(expected, palette, "z_order");
    EXPECT_EQ(expectSamePicture(shot, expected, palette), 4);
    const QStringList ids = host->lastNode->map()->layerIds();
    EXPECT_LT(ids.indexOf("QtLocation-first"), ids.indexOf("QtLocation-second"));
    EXPECT_LT(ids.indexOf("QtLocation-second"), ids.indexOf("marks"));
    window->hide();
}

// A source, a layer and a filter given before the style loads reach it once it loads; a new filter,
// its removal and the layer's removal follow.
TEST_F(LocationItemPictures, StyleParametersDrawAndFollowTheirUpdates) {
    host->controller.setMapItemsBefore(QStringLiteral("marks"));
    GeoJsonSource source;
    source.setStyleId(QStringLiteral("squares"));
    source.setType(QStringLiteral("geojson"));
    source.m_data = QStringLiteral(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Polygon",
         "coordinates": [[[-8, -2], [0, -2], [0, 6], [-8, 6], [-8, -2]]]}},
        {"type": "Feature", "properties": {"n": 2}, "geometry": {"type": "Polygon",
         "coordinates": [[[3, -8], [9, -8], [9, -2], [3, -2], [3, -8]]]}}]})");
    source.setReady(true);
    LayerParameter layer;
    layer.setStyleId(QStringLiteral("squares"));
    layer.setType(QStringLiteral("fill"));
    layer.setProperty("source", QStringLiteral("squares"));
    layer.setPaint(QJsonObject{{"fillColor", purple.name()}, {"fillAntialias", false}});
    layer.setReady(true);
    FilterParameter filter;
    filter.setStyleId(QStringLiteral("squares"));
    filter.setExpression({QStringLiteral("=="), QVariantList{QStringLiteral("get"), QStringLiteral("n")}, 1});
    filter.setReady(true);
    // As the QML layer does at completion: every notifying property reports an update.
    QObject::connect(&filter, &FilterParameter::expressionUpdated, &filter, &StyleParameter::updateNotify);
    QObject::connect(&layer, &LayerParameter::paintUpdated, &layer, &StyleParameter::updateNotify);
    for (StyleParameter* parameter : std::initializer_list<StyleParameter*>{&source, &layer, &filter}) {
        host->controller.addStyleParameter(parameter);
    }
    window->show();

    const std::vector<QColor> palette{white, black, purple, orange};
    const auto expect = [&](bool one, bool two, QColor color, const char* name) {
        Reference reference(view, white);
        if (one) {
            reference.rectangle(-2, -8, 6, 0, color);
        }
        if (two) {
            reference.rectangle(-8, 3, -2, 9, color);
        }
        reference.rectangle(-1, -1, 1, 1, black);
        const QImage expected = reference.done();
        const QImage shot = pictureLike(expected, palette, name);
        EXPECT_EQ(expectSamePicture(shot, expected, palette), one || two ? 3 : 2) << name;
    };
    expect(true, false, purple, "parameters");

    filter.setExpression({QStringLiteral("=="), QVariantList{QStringLiteral("get"), QStringLiteral("n")}, 2});
    layer.setPaintProperty(QStringLiteral("fillColor"), orange.name());
    expect(false, true, orange, "parameters_updated");

    host->controller.removeStyleParameter(&filter);
    expect(true, true, orange, "parameters_unfiltered");

    host->controller.removeStyleParameter(&layer);
    expect(false, false, orange, "parameters_removed");
    EXPECT_TRUE(host->lastNode->map()->sourceExists(QStringLiteral("squares")));
    window->hide();
}

// A new map type loads its style; the items come back in it.
TEST_F(LocationItemPictures, ItemsComeBackInTheStyleOfANewMapType) {
    FakeLocationItem lot = shapeItem(LocationItem::Rectangle, "lot",
                                     QGeoRectangle(QGeoCoordinate(8, -10), QGeoCoordinate(2, -2)), red, red);
    host->add(lot);
    window->show();
    const std::vector<QColor> palette{white, black, red, paleBlue};
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(2, -10, 8, -2, red);
        const QImage expected = reference.done();
        EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "first_type"), expected, palette), 3);
    }
    const QString night = writeStyle(dir, QStringLiteral("night.json"), markedStyle(paleBlue));
    host->metadata = {{"url", night}};
    host->controller.changeActiveMapType();
    {
        Reference reference(view, paleBlue);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(2, -10, 8, -2, red);
        const QImage expected = reference.done();
        EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "second_type"), expected, palette), 3);
        EXPECT_EQ(style, night);
    }
    window->hide();
}

// A map type whose style cannot be read draws no items but keeps them; the next map type shows them.
TEST_F(LocationItemPictures, ItemsWaitOutAStyleThatFailsAndShowInTheNext) {
    host->metadata = {{"url", QUrl::fromLocalFile(dir.filePath("missing.json")).toString()}};
    FakeLocationItem lot = shapeItem(LocationItem::Rectangle, "lot",
                                     QGeoRectangle(QGeoCoordinate(8, -10), QGeoCoordinate(2, -2)), red, red);
    host->add(lot);
    window->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!host->controller.styleReady() && std::chrono::steady_clock::now() < deadline) {
        host->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(host->controller.styleReady()) << "a failed load lets the queue go";

    host->metadata = {{"url", styleUrl}};
    host->controller.changeActiveMapType();
    const std::vector<QColor> palette{white, black, red};
    Reference reference(view, white);
    reference.rectangle(-1, -1, 1, 1, black);
    reference.rectangle(2, -10, 8, -2, red);
    const QImage expected = reference.done();
    EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "after_failed_style"), expected, palette), 3);
    window->hide();
}

// An image parameter reaches the style and fills a layer parameter's pattern.
TEST_F(LocationItemPictures, AnImageParameterFillsAPattern) {
    const QString swatchPath = solidPng(dir, QStringLiteral("swatch.png"), teal);
    ASSERT_FALSE(swatchPath.isEmpty());
    ImageParameter image;
    image.setStyleId(QStringLiteral("swatch"));
    image.setSource(swatchPath);
    image.setReady(true);
    GeoJsonSource source;
    source.setStyleId(QStringLiteral("plot"));
    source.setType(QStringLiteral("geojson"));
    source.m_data = QStringLiteral(R"({"type": "Polygon", "coordinates": [[[2, 2], [9, 2], [9, 8], [2, 8], [2, 2]]]})");
    source.setReady(true);
    LayerParameter layer;
    layer.setStyleId(QStringLiteral("plot"));
    layer.setType(QStringLiteral("fill"));
    layer.setProperty("source", QStringLiteral("plot"));
    layer.setPaint(QJsonObject{{"fillPattern", QStringLiteral("swatch")}});
    layer.setReady(true);
    for (StyleParameter* parameter : std::initializer_list<StyleParameter*>{&image, &source, &layer}) {
        host->controller.addStyleParameter(parameter);
    }
    window->show();
    const std::vector<QColor> palette{white, black, teal};
    Reference reference(view, white);
    reference.rectangle(-1, -1, 1, 1, black);
    reference.rectangle(2, 2, 8, 9, teal);
    const QImage expected = reference.done();
    EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "pattern"), expected, palette), 3);
    window->hide();
}

// A translucent colour counts its alpha once, as QPainter draws it; the item's opacity comes on top.
// A transparent fill keeps its border.
TEST_F(LocationItemPictures, TranslucentColoursCountTheirAlphaOnce) {
    const QColor halfRed(255, 0, 0, 128);
    const QColor halfBlue(0, 0, 255, 128);
    FakeLocationItem half = shapeItem(LocationItem::Rectangle, "half",
                                      QGeoRectangle(QGeoCoordinate(8, -10), QGeoCoordinate(2, -2)), halfRed, halfRed);
    FakeLocationItem quarter =
        shapeItem(LocationItem::Rectangle, "quarter", QGeoRectangle(QGeoCoordinate(-2, -10), QGeoCoordinate(-8, -2)),
                  halfRed, halfRed);
    quarter.itemOpacity = 0.5;
    const QList<QGeoCoordinate> path = coordinates({{4, 2}, {4, 10}});
    FakeLocationItem line = shapeItem(LocationItem::Polyline, "line", QGeoPath(path), halfBlue, halfBlue, 10);
    FakeLocationItem frame =
        shapeItem(LocationItem::Rectangle, "frame", QGeoRectangle(QGeoCoordinate(-2, 2), QGeoCoordinate(-8, 10)),
                  QColor(0, 0, 0, 0), black);
    for (const FakeLocationItem* item : {&half, &quarter, &line, &frame}) {
        host->add(*item);
    }
    window->show();
    const QColor halfRedOnWhite(255, 127, 127);
    const QColor quarterRedOnWhite(255, 191, 191);
    const QColor halfBlueOnWhite(127, 127, 255);
    const std::vector<QColor> palette{white, black, halfRedOnWhite, quarterRedOnWhite, halfBlueOnWhite};
    Reference reference(view, white);
    reference.rectangle(-1, -1, 1, 1, black);
    reference.rectangle(2, -10, 8, -2, red, 128 / 255.0);
    reference.rectangle(-8, -10, -2, -2, red, 0.5 * 128 / 255.0);
    reference.line(path, halfBlue, 10);
    reference.outline(-8, 2, -2, 10, black);
    const QImage expected = reference.done();
    const QImage shot = pictureLike(expected, palette, "translucent");
    EXPECT_EQ(expectSamePicture(shot, expected, palette), 5);
    // The frame's one-pixel border runs along its edges; its inside stays white.
    const QPointF corner = view.project(-2, 2);
    const QPointF opposite = view.project(-8, 10);
    int dark = 0;
    for (int x = int(corner.x()) + 3; x < int(opposite.x()) - 3; ++x) {
        for (int y = int(corner.y()) - 1; y <= int(corner.y()) + 1; ++y) {
            dark += qGray(shot.pixel(x, y)) < 160 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, int(opposite.x() - corner.x()) - 8) << "the top border";

    // A new border colour is a change of the item's border object.
    frame.line = blue;
    host->controller.itemSubPropertyChanged(frame);
    const auto bluish = [&](const QImage& picture) {
        int count = 0;
        for (int x = int(corner.x()) + 3; x < int(opposite.x()) - 3; ++x) {
            for (int y = int(corner.y()) - 1; y <= int(corner.y()) + 1; ++y) {
                const QRgb pixel = picture.pixel(x, y);
                count += qBlue(pixel) > 200 && qRed(pixel) < 160 ? 1 : 0;
            }
        }
        return count > int(opposite.x() - corner.x()) - 8;
    };
    EXPECT_TRUE(bluish(pictureWhen(bluish))) << "the top border turned blue";
    window->hide();
}

// The host's visible area (the part of the map not covered by its own controls) holds the camera's
// centre in its middle.
TEST_F(LocationItemPictures, TheCameraCentreLiesInTheMiddleOfTheVisibleArea) {
    FakeLocationItem spot = shapeItem(LocationItem::Rectangle, "spot",
                                      QGeoRectangle(QGeoCoordinate(3, -3), QGeoCoordinate(-3, 3)), red, red);
    host->add(spot);
    host->controller.setVisibleArea(QRectF(0, 64, 128, 192));
    window->show();
    View shifted = view;
    shifted.middle = QPointF(64, 160);
    const std::vector<QColor> palette{white, black, red};
    Reference reference(shifted, white);
    reference.rectangle(-1, -1, 1, 1, black);
    reference.rectangle(-3, -3, 3, 3, red);
    const QImage expected = reference.done();
    EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "visible_area"), expected, palette), 2);
    window->hide();
}

// The host's bearing turns the map as it turns its own: facing east, what lies east is drawn above.
TEST_F(LocationItemPictures, TheCameraBearingTurnsTheMap) {
    FakeLocationItem east = shapeItem(LocationItem::Rectangle, "east",
                                      QGeoRectangle(QGeoCoordinate(1, 4), QGeoCoordinate(-1, 9)), red, red);
    host->add(east);
    host->view.bearing = 90;
    host->controller.changeCameraData();
    window->show();
    const std::vector<QColor> palette{white, black, red};
    Reference reference(view, white);
    reference.painter.translate(side / 2.0, side / 2.0);
    reference.painter.rotate(-90);
    reference.painter.translate(-side / 2.0, -side / 2.0);
    reference.rectangle(-1, -1, 1, 1, black);
    reference.rectangle(-1, 4, 1, 9, red);
    const QImage expected = reference.done();
    EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "bearing"), expected, palette), 3);
    window->hide();
}

// An image source given by a URL and four corners, shown by a raster layer parameter, and moved
// by new corners.
TEST_F(LocationItemPictures, AnImageSourceLiesOnItsCorners) {
    const QString plainPath = solidPng(dir, QStringLiteral("plain.png"), teal);
    ASSERT_FALSE(plainPath.isEmpty());
    const auto corners = [](double west, double south, double east, double north) {
        return QVariantList{QVariantList{west, north}, QVariantList{east, north}, QVariantList{east, south},
                            QVariantList{west, south}};
    };
    PictureSource source;
    source.setStyleId(QStringLiteral("photo"));
    source.setType(QStringLiteral("image"));
    source.m_url = QUrl::fromLocalFile(plainPath).toString();
    source.m_coordinates = corners(-9, 2, -3, 8);
    source.setReady(true);
    LayerParameter layer;
    layer.setStyleId(QStringLiteral("photo"));
    layer.setType(QStringLiteral("raster"));
    layer.setProperty("source", QStringLiteral("photo"));
    layer.setReady(true);
    host->controller.addStyleParameter(&source);
    host->controller.addStyleParameter(&layer);
    window->show();
    const std::vector<QColor> palette{white, black, teal};
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(2, -9, 8, -3, teal);
        const QImage expected = reference.done();
        EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "image_source"), expected, palette), 3);
    }
    source.m_coordinates = corners(3, -8, 9, -2);
    source.updateNotify();
    {
        Reference reference(view, white);
        reference.rectangle(-1, -1, 1, 1, black);
        reference.rectangle(-8, 3, -2, 9, teal);
        const QImage expected = reference.done();
        EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "image_source_moved"), expected, palette), 3);
    }
    window->hide();
}

// Shapes across the antimeridian stay whole on either side of it.
TEST_F(LocationItemPictures, ShapesAcrossTheAntimeridianStayWhole) {
    setView(View{0, 180, 4});
    FakeLocationItem lot = shapeItem(LocationItem::Rectangle, "lot",
                                     QGeoRectangle(QGeoCoordinate(8, 172), QGeoCoordinate(2, -174)), red, red);
    const QList<QGeoCoordinate> path = coordinates({{-4, 170}, {-6, -172}, {-8, 174}});
    FakeLocationItem line = shapeItem(LocationItem::Polyline, "line", QGeoPath(path), orange, orange, 6);
    FakeLocationItem pond =
        shapeItem(LocationItem::Circle, "pond", QGeoCircle(QGeoCoordinate(-5, -178), 250000), blue, blue);
    host->add(lot);
    host->add(line);
    host->add(pond);
    window->show();
    const std::vector<QColor> palette{white, black, red, orange, blue};
    Reference reference(view, white);
    reference.rectangle(2, 172, 8, 186, red);
    reference.line(path, orange, 6, 360);
    // Drawn last: the host added it last.
    reference.circle(QGeoCircle(QGeoCoordinate(-5, -178), 250000), blue, 1, 360);
    const QImage expected = reference.done();
    EXPECT_EQ(expectSamePicture(pictureLike(expected, palette, "antimeridian"), expected, palette), 4);
    window->hide();
}

#include "location_item_pictures_test.moc"
