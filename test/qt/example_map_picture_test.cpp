/*
 * Draws the example map's style with the real renderer and compares the area of each fill colour
 * with a QPainter drawing of the same vector tiles; a second test checks that a continuous map
 * stops asking for frames. The fixture loads the style and makes its archive path absolute. From
 * that style, referenceOf builds the list of layers for QPainter and collects whatever it can't
 * translate as text, which the test requires to be empty. The renderer, the zoom expressions and
 * the reference share one fixed camera, so both pictures show the same view.
 */
#include "frame_reference.hpp"
#include "still_frame.hpp"
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"

#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <vdr/util/color.hpp>
#include <vdr/util/tile_data.hpp>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLFramebufferObject>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vdr::test::FlatCamera;
using vdr::test::ReferenceLayer;

// The macro is a string literal that the compiler joins with the relative part; cleanPath then
// folds the ".." steps away.
const QString dataFolder = QDir::cleanPath(QStringLiteral(VELDRA_FIXTURES "/../../examples/data"));

// Europe, Africa and the Middle East at a whole zoom, so that the renderer draws the archive's zoom-3 tiles.
const FlatCamera camera{30.0, 10.0, 3.0, QSize(1024, 768)};

// Gives nothing for a value that isn't a string or doesn't parse, which the callers report as
// unsupported. Only alpha is scaled to 0-255, since the other channels already have that range; an
// alpha of 0.5 becomes 127, as the conversion cuts off the fraction.
std::optional<QColor> colorOf(const QJsonValue& value) {
    const auto parsed = vdr::Color::parse(value.toString().toStdString());
    if (!value.isString() || !parsed)
        return std::nullopt;
    const auto rgba = parsed->toArray();
    return QColor(int(rgba[0]), int(rgba[1]), int(rgba[2]), int(rgba[3] * 255));
}

// A number, or a linear interpolation over the zoom, at the camera's zoom.
std::optional<double> numberOf(const QJsonValue& value) {
    // A plain number needs no camera and is returned as it is.
    if (value.isDouble())
        return value.toDouble();
    const QJsonArray e = value.toArray();
    // The stops begin at index 3 as pairs of zoom and value, so five elements are the least that
    // hold one stop. Other interpolations and other inputs give no value instead of a wrong one.
    if (e.size() < 5 || e[0] != "interpolate" || e[1].toArray() != QJsonArray{"linear"} ||
        e[2].toArray() != QJsonArray{"zoom"})
        return std::nullopt;
    // Holds below the first stop, where the loop leaves it unchanged.
    double result = e[4].toDouble();
    for (qsizetype i = 3; i + 1 < e.size(); i += 2) {
        const double z = e[i].toDouble();
        // Each stop at or below the camera's zoom replaces the result, so past the last stop its
        // value stays. The first stop above the zoom blends with the one before it: with the stops
        // 2 to 1 and 6 to 5, zoom 3 gives 1 + 4 * 1 / 4 = 2.
        if (camera.zoom >= z) {
            result = e[i + 1].toDouble();
        } else {
            // For the first stop these two reads land on the expression's own arguments rather
            // than on a stop, so the blend is left out there.
            const double z0 = e[i - 2].toDouble();
            const double v0 = e[i - 1].toDouble();
            if (i > 3)
                result = v0 + (e[i + 1].toDouble() - v0) * (camera.zoom - z0) / (z - z0);
            break;
        }
    }
    return result;
}

// The fill colours a style layer can give, and which one a feature takes: a constant, or a match over
// one property.
struct FillColors {
    // Every colour that pick can return, the fallback included, so that the comparison has a class
    // for each.
    std::vector<QColor> colors;
    std::function<QColor(const vdr::TileDataFeature&)> pick;
};

// Accepts a constant colour or a match of the form match, get key, label, colour, and so on,
// fallback. Labels must be single numbers; a text or list label makes the whole expression
// unsupported.
std::optional<FillColors> fillColorsOf(const QJsonValue& value) {
    if (auto constant = colorOf(value))
        return FillColors{{*constant}, [c = *constant](const vdr::TileDataFeature&) { return c; }};
    const QJsonArray e = value.toArray();
    if (e.size() < 5 || e[0] != "match" || e[1].toArray().size() != 2 || e[1].toArray()[0] != "get")
        return std::nullopt;
    const std::string key = e[1].toArray()[1].toString().toStdString();
    std::vector<std::pair<double, QColor>> cases;
    FillColors result;
    // Stops before the last element, the fallback without a label: with seven elements the pairs
    // are 2-3 and 4-5, and 6 is left over.
    for (qsizetype i = 2; i + 1 < e.size(); i += 2) {
        const auto color = colorOf(e[i + 1]);
        if (!e[i].isDouble() || !color)
            return std::nullopt;
        cases.emplace_back(e[i].toDouble(), *color);
        result.colors.push_back(*color);
    }
    const auto fallback = colorOf(e.last());
    if (!fallback)
        return std::nullopt;
    result.colors.push_back(*fallback);
    // Captures copies, because the function lives on in the reference layer after the JSON and
    // these locals are gone.
    result.pick = [key, cases, fallback = *fallback](const vdr::TileDataFeature& feature) {
        const auto value = feature.getValue(key);
        if (!value)
            return fallback;
        // A tile can store the same number as signed, unsigned or floating point, so all three
        // become a double before the comparison with the label. A value of another type stays
        // empty here and takes the fallback.
        std::optional<double> number;
        if (const auto* i = value->getIf<std::int64_t>())
            number = double(*i);
        else if (const auto* u = value->getIf<std::uint64_t>())
            number = double(*u);
        else if (const auto* d = value->getIf<double>())
            number = *d;
        for (const auto& [label, color] : cases) {
            if (number && *number == label)
                return color;
        }
        return fallback;
    };
    return result;
}

// What QPainter draws for the example's style: its layers other than symbols, with the style's own colours.
struct Reference {
    QColor background;
    std::vector<ReferenceLayer> layers;
    // The classes the test judges. If two layers use the same colour it appears twice, and the
    // first entry gets all the pixels, which leaves the second too small to be judged.
    std::vector<QColor> fillColors;
    // Colours of the background, outlines, lines and circles. They are not judged, but they keep
    // their pixels from being counted for a similar fill colour.
    std::vector<QColor> otherColors;
    // Problems found in the style, one after another. The layers are a full reference only while
    // this is empty.
    std::string unsupported;
};

// Walks the layers in the style's order, which is also the order of painting. A layer that can't
// be translated is noted and the walk goes on, so one run names every problem.
Reference referenceOf(const QJsonObject& style) {
    Reference reference;
    const QJsonObject sources = style["sources"].toObject();
    const QJsonArray layers = style["layers"].toArray();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        const QJsonObject layer = layers[i].toObject();
        const QString type = layer["type"].toString();
        const QJsonObject paint = layer["paint"].toObject();
        const QString id = layer["id"].toString();
        // Only records the problem; the caller still has to leave the layer with continue.
        const auto fail = [&](const char* what) { reference.unsupported += id.toStdString() + ": " + what + "; "; };
        if (type == "symbol")
            continue;
        if (type == "background") {
            const auto color = colorOf(paint["background-color"]);
            // The reference fills the whole image with this colour before it paints a layer, so a
            // background further up the style would have no place.
            if (i != 0 || !color) {
                fail("only a first background of one colour");
                continue;
            }
            reference.background = *color;
            reference.otherColors.push_back(*color);
            continue;
        }
        ReferenceLayer drawn;
        drawn.sourceLayer = layer["source-layer"].toString().toStdString();
        const QJsonObject source = sources[layer["source"].toString()].toObject();
        if (type == "fill") {
            drawn.kind = ReferenceLayer::Kind::Fill;
            const auto colors = fillColorsOf(paint["fill-color"]);
            if (!colors) {
                fail("fill-color");
                continue;
            }
            drawn.colorOf = colors->pick;
            reference.fillColors.insert(reference.fillColors.end(), colors->colors.begin(), colors->colors.end());
            if (paint.contains("fill-outline-color")) {
                // An outline that is present but unreadable is an error, while a missing one
                // leaves the fill without a border.
                drawn.outline = colorOf(paint["fill-outline-color"]);
                if (!drawn.outline) {
                    fail("fill-outline-color");
                    continue;
                }
                reference.otherColors.push_back(*drawn.outline);
            }
        } else if (type == "line") {
            drawn.kind = ReferenceLayer::Kind::Line;
            const auto color = colorOf(paint["line-color"]);
            // A missing property takes the style's default, 1 for both width and opacity. A
            // property that is present but unreadable gives no value and fails the layer below.
            const auto width = paint.contains("line-width") ? numberOf(paint["line-width"]) : 1.0;
            const auto opacity = paint.contains("line-opacity") ? numberOf(paint["line-opacity"]) : 1.0;
            if (!color || !width || !opacity) {
                fail("line paint");
                continue;
            }
            drawn.color = *color;
            drawn.size = *width;
            drawn.opacity = *opacity;
            reference.otherColors.push_back(*color);
        } else if (type == "circle") {
            drawn.kind = ReferenceLayer::Kind::Circle;
            const auto color = colorOf(paint["circle-color"]);
            // Here the defaults are a radius of 5 and a black stroke of width 0.
            const auto radius = paint.contains("circle-radius") ? numberOf(paint["circle-radius"]) : 5.0;
            const auto stroke = paint.contains("circle-stroke-color") ? colorOf(paint["circle-stroke-color"])
                                                                      : std::optional<QColor>(Qt::black);
            const auto strokeWidth =
                paint.contains("circle-stroke-width") ? numberOf(paint["circle-stroke-width"]) : 0.0;
            if (!color || !radius || !stroke || !strokeWidth) {
                fail("circle paint");
                continue;
            }
            drawn.color = *color;
            drawn.size = *radius;
            drawn.strokeColor = *stroke;
            drawn.strokeWidth = *strokeWidth;
            reference.otherColors.push_back(*color);
            reference.otherColors.push_back(*stroke);
            if (source["type"] == "geojson") {
                // Inline features have no tiles, so their points are collected here and painted
                // from their geographic position.
                for (const auto feature : source["data"].toObject()["features"].toArray()) {
                    const QJsonObject geometry = feature.toObject()["geometry"].toObject();
                    const QJsonArray point = geometry["coordinates"].toArray();
                    if (geometry["type"] != "Point") {
                        fail("only GeoJSON points");
                        break;
                    }
                    // GeoJSON puts the longitude first, while the points are kept latitude first,
                    // as the camera's projection takes them: [10, 30] becomes (30, 10).
                    drawn.points.emplace_back(point[1].toDouble(), point[0].toDouble());
                }
            }
        } else {
            fail("a layer type the reference does not draw");
            continue;
        }
        // An empty source layer makes the painter use the list of points, which is right only for
        // GeoJSON. Any other source would silently paint nothing, so it is reported.
        if (drawn.sourceLayer.empty() && drawn.points.empty() && source["type"] != "geojson")
            fail("no source layer");
        reference.layers.push_back(std::move(drawn));
    }
    return reference;
}

class ExampleMapPicture : public vdr::test::GlContextFixture {
protected:
    void SetUp() override {
        GlContextFixture::SetUp();
        // A skip or a fatal failure in the base class returns only from the base's SetUp, so this
        // one has to stop by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        QFile file(dataFolder + "/style.json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << dataFolder.toStdString();
        style = QJsonDocument::fromJson(file.readAll()).object();
        ASSERT_FALSE(style.isEmpty());
        // As the example does: the archive's URL names it relative to the style.
        QJsonObject sources = style["sources"].toObject();
        // Qt's JSON objects hand out copies. The changed source is therefore written back through
        // the iterator, and the whole set into the style after the loop.
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            QJsonObject source = it.value().toObject();
            const QString url = source["url"].toString();
            // Two slashes mark a path relative to the style and three an absolute one, which is
            // left alone. The ten characters cut off are the scheme with its slashes.
            if (url.startsWith("mbtiles://") && !url.startsWith("mbtiles:///")) {
                archive = dataFolder + "/" + url.mid(10);
                source["url"] = "mbtiles://" + archive;
                it.value() = source;
            }
        }
        style["sources"] = sources;
        ASSERT_TRUE(QFile::exists(archive)) << "the example's vector tiles are an MBTiles archive";
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        settings.setAssetPath(dataFolder);
    }

    // A failed rendering is recorded here but doesn't end the test, so callers still have to
    // assert that there is an image.
    std::optional<QImage> render(const QJsonObject& json) {
        QString error;
        auto image =
            vdr::test::renderStillFrame(settings, QString::fromUtf8(QJsonDocument(json).toJson()), camera, error);
        EXPECT_TRUE(image.has_value()) << error.toStdString();
        return image;
    }

    QJsonObject style;
    // The archive's plain path without the scheme, for reading the tiles directly. With several
    // relative sources the last one wins.
    QString archive;
    QVeldra::Settings settings;
};

// The style is rendered with and without its symbols to find the pixels to ignore, then painted by
// QPainter, and the two pictures are compared colour by colour.
TEST_F(ExampleMapPicture, EachFillColourCoversWhatQPainterCoversOfTheSameTiles) {
    const Reference reference = referenceOf(style);
    ASSERT_TRUE(reference.unsupported.empty()) << reference.unsupported;
    ASSERT_GE(reference.fillColors.size(), 2u);

    const auto rendered = render(style);
    ASSERT_TRUE(rendered);
    const std::string driver = rendererName().find("softpipe") != std::string::npos ? "softpipe" : "llvmpipe";
    save(*rendered, "veldra_example_map_" + driver);

    // Text and icons have no reference: the pixels that the style's symbol layers change are left out.
    QImage mask(camera.size, QImage::Format_Mono);
    // A new QImage has undefined contents. The mask has to be all zero, also when the style has no
    // symbols and nothing more is written to it.
    mask.fill(0);
    QJsonObject withoutSymbols = style;
    QJsonArray layers;
    for (const auto layer : style["layers"].toArray()) {
        if (layer.toObject()["type"] != "symbol")
            layers.append(layer);
    }
    long masked = 0;
    // Without symbol layers the second rendering would be the same picture, so it is spared.
    if (layers.size() != style["layers"].toArray().size()) {
        withoutSymbols["layers"] = layers;
        const auto plain = render(withoutSymbols);
        ASSERT_TRUE(plain);
        for (int y = 0; y < camera.size.height(); ++y) {
            for (int x = 0; x < camera.size.width(); ++x) {
                if (plain->pixel(x, y) != rendered->pixel(x, y)) {
                    mask.setPixel(x, y, 1);
                    ++masked;
                }
            }
        }
        // The limit is 78643 of the 786432 pixels. A larger mask would hide so much of the map
        // that the comparison would mean little.
        EXPECT_LT(masked, camera.size.width() * camera.size.height() / 10) << "labels and icons cover little";
    }

    const auto tiles = vdr::test::readMBTiles(archive, 3, camera.coveringTiles(3));
    // The reader leaves out tiles it can't find, so a shorter list is the sign of a gap.
    ASSERT_EQ(tiles.size(), camera.coveringTiles(3).size()) << "every tile in view is in the archive";
    const QImage painted = vdr::test::paintReference(camera, reference.background, tiles, reference.layers);
    save(painted, "veldra_example_map_reference");

    // Masked pixels take a colour of neither class in both pictures.
    QImage a = *rendered;
    QImage b = painted.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < camera.size.height(); ++y) {
        for (int x = 0; x < camera.size.width(); ++x) {
            if (mask.pixelIndex(x, y)) {
                a.setPixel(x, y, qRgb(0, 0, 0));
                b.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
    // The order matters: the comparison counts only as many classes as there are fill colours,
    // taken from the front. The colours after them just compete for pixels.
    std::vector<QColor> palette = reference.fillColors;
    palette.insert(palette.end(), reference.otherColors.begin(), reference.otherColors.end());
    const auto overlaps = vdr::test::classOverlaps(a, b, palette, reference.fillColors.size(), 40);
    // A class is judged from 2000 reference pixels on, about a quarter of a percent of the view,
    // and must overlap by at least 98 percent. The count of judged classes is checked as well,
    // since a view with no large class would otherwise pass.
    const int classes = vdr::test::expectClassesCover(overlaps, 2000, 0.98);
    EXPECT_GE(classes, 5) << "the view shows countries of most colour classes";
}

// A continuous map whose tiles, labels and fades are all done draws no more frames until something changes:
// a frame asked for at rest costs a core (and a battery) for nothing.
TEST_F(ExampleMapPicture, AtRestTheMapStopsAskingForFrames) {
    // Replaces the fixture's static mode, and has to happen before the map is built from the
    // settings.
    settings.setMapMode(QVeldra::Settings::Continuous);
    QOpenGLFramebufferObject framebuffer(camera.size, QOpenGLFramebufferObject::CombinedDepthStencil);
    ASSERT_TRUE(framebuffer.isValid());
    QVeldra::Map map(nullptr, settings, camera.size, 1.0);
    map.setStyleJson(QString::fromUtf8(QJsonDocument(style).toJson()));
    map.setCoordinateZoom({camera.latitude, camera.longitude}, camera.zoom);
    map.createRenderer();
    map.updateRenderer(camera.size, 1.0, framebuffer.handle());
    int frames = 0;
    // Answers each request with a frame at once, so a map that asks again because of its own frame
    // keeps the counter rising.
    QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&] {
        ++frames;
        map.render();
    });
    // True once a whole second passes without a frame asked for.
    const auto comesToRest = [&] {
        // A frame anywhere within a second spoils that second and the next one is tried, up to 30
        // times.
        for (int second = 0; second < 30; ++second) {
            const int before = frames;
            vdr::test::settle(1000);
            if (frames == before)
                return true;
        }
        return false;
    };
    map.triggerRepaint();
    ASSERT_TRUE(comesToRest()) << "still drawing after 30 s and " << frames << " frames";
    // Without this a map that never drew anything would count as being at rest.
    EXPECT_GT(frames, 0);

    // A change of the picture is drawn, and the map comes to rest again.
    const int atRest = frames;
    // The counter was stored just before, so the check below can tell new frames from those of the
    // first loading.
    map.setBearing(20);
    EXPECT_TRUE(comesToRest()) << "still drawing after 30 s and " << frames - atRest << " frames";
    EXPECT_GT(frames, atRest);
    map.destroyRenderer();
}

}  // namespace
