// Style edits made through the Qt API as a Qt developer writes them (QColor,
// colour names, numbers as strings, nested QVariantLists, QVariantMaps,
// QImages of any format) must draw as a fresh map given the edited document.
#include "support/event_loop.hpp"
#include "support/gl_context_fixture.hpp"
#include "support/log_capture.hpp"

#include "still_frame.hpp"

#include <QVeldra/map.hpp>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using QVeldra::Map;

namespace {

// Builds small style documents, renders them to 96 by 96 pictures and compares the pictures pixel
// by pixel. The helpers `style` and `layers` assemble the JSON from text fragments, `still`
// renders one picture and can run an edit on the map first, and `expectSame` renders the edited,
// the fresh and the unedited picture. The first two must be equal and the last two must differ, so
// a new case needs an edit, its JSON counterpart and an effect that shows at this size. The tests
// are mainly tables of such cases.
const QSize pictureSize(96, 96);

// Three shapes around (0, 0) at zoom 3: a square with kind 1, a line with kind 2, a point with kind 3.
const char* const shapes = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "properties": {"kind": 1, "name": "square"}, "geometry": {"type": "Polygon",
    "coordinates": [[[-10, -10], [0, -10], [0, 0], [-10, 0], [-10, -10]]]}},
  {"type": "Feature", "properties": {"kind": 2, "name": "line"}, "geometry": {"type": "LineString",
    "coordinates": [[-12, 8], [12, 8]]}},
  {"type": "Feature", "properties": {"kind": 3, "name": "point"}, "geometry": {"type": "Point",
    "coordinates": [6, -6]}}]})";

// Both fragments are pasted behind an existing entry, so a non-empty one must begin with a comma.
// The three texts go in through a single `arg` call, which replaces all placeholders in one pass:
// a percent sign followed by a digit inside a fragment is not taken for a placeholder, as it could
// be with chained calls.
QString style(const QString& layers, const QString& extraSources = QString()) {
    return QStringLiteral(R"({"version": 8, "sources": {"shapes": {"type": "geojson", "data": %1}%2},
        "layers": [{"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}%3]})")
        .arg(QString::fromUtf8(shapes), extraSources, layers);
}

// Holds the rendering and comparing helpers shared by the tests. The GL context comes from the
// base fixture, which is why the settings in `still` ask for a unique context.
class QtStyleEditPictures : public vdr::test::GlContextFixture {
protected:
    // A still image of a map made from `json` and then changed by `edit`.
    QImage still(const QString& json, const std::function<void(Map&)>& edit = {}) {
        QVeldra::Settings settings;
        settings.setMapMode(QVeldra::Settings::Static);
        settings.setContextMode(QVeldra::Settings::UniqueGLContext);
        QString error;
        const auto image = vdr::test::renderPreparedStill(
            settings, pictureSize, 1.0,
            [&](Map& map) {
                // The order matters: the edit runs last because it addresses sources and layers
                // that the document has to bring in first. Every picture is taken at zoom 1, the
                // zoom at which zoom-dependent values in the cases must be worked out.
                map.setStyleJson(json);
                map.setCoordinateZoom({0, 0}, 1);
                // The default argument is an empty `std::function`; calling it would throw, so it
                // is tested first.
                if (edit) {
                    edit(map);
                }
            },
            error);
        // This check does not stop the helper. A failed render is reported here and then comes
        // back as a null image, which `expectSame` turns into a fatal failure.
        EXPECT_EQ(error, QString());
        return image.value_or(QImage());
    }

    // Pixels that differ between two pictures of one size.
    static int differing(const QImage& a, const QImage& b) {
        // A count is never negative, so -1 cannot be mistaken for equality. Two null images have
        // the same size and would count 0, so callers have to rule out null images themselves.
        if (a.size() != b.size()) {
            return -1;
        }
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                // The comparison yields 0 or 1, which is added to the count. There is no
                // tolerance: a pixel whose red is off by one counts as much as one of another
                // colour.
                count += a.pixel(x, y) != b.pixel(x, y);
            }
        }
        return count;
    }

    // Pixels of a colour (each channel within 8).
    static int pixelsNear(const QImage& image, QColor color) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - color.red()) <= 8 && std::abs(c.green() - color.green()) <= 8 &&
                         std::abs(c.blue() - color.blue()) <= 8;
            }
        }
        return count;
    }

    // The edited base must draw as a fresh map of the final document (with `finalEdit` made to it, for
    // what a document cannot hold, such as images).
    void expectSame(const std::string& name, const QString& base, const std::function<void(Map&)>& edit,
                    const QString& finalJson, const std::function<void(Map&)>& finalEdit = {}) {
        // The name labels failures inside the loops and also goes into the names given to `save`,
        // so it should be unique among the cases; the tests add prefixes such as "filter_" for
        // that.
        SCOPED_TRACE(name);
        const QImage edited = still(base, edit);
        const QImage fresh = still(finalJson, finalEdit);
        // A fatal assertion returns from this helper only, so the loop in the calling test goes on
        // with its next case.
        ASSERT_FALSE(edited.isNull());
        ASSERT_FALSE(fresh.isNull());
        // Both pictures are handed over before they are compared, so a mismatch does not keep them
        // from being saved.
        save(edited, "qt_edit_" + name);
        save(fresh, "qt_edit_" + name + "_fresh");
        EXPECT_EQ(differing(edited, fresh), 0);
        // Without this third render, an edit that is ignored would pass whenever the final
        // document happens to look like the base.
        EXPECT_NE(differing(fresh, still(base)), 0) << "the edit must change the picture";
    }
};

}  // namespace

namespace {

// The three layers of the base style, each drawing its shape black, with the paint and layout given.
QString layers(const QString& fillPaint = QString(), const QString& linePaint = QString(),
               const QString& circlePaint = QString(), const QString& lineLayout = QString(),
               const QString& circleFilter = QString()) {
    // The text starts with a comma because it follows the "paper" layer in `style`. Paint
    // fragments need a leading comma too, as in `, "line-width": 7`, but the layout fragment does
    // not, because its object is otherwise empty, and the filter gets its comma here. A fragment
    // may repeat a key already present, such as "fill-color"; the expected pictures need the later
    // value to win. The line layer filters on LineString so that it does not outline the square.
    return QStringLiteral(R"(,
        {"id": "fill", "type": "fill", "source": "shapes", "paint": {"fill-color": "#000000"%1}},
        {"id": "line", "type": "line", "source": "shapes", "filter": ["==", ["geometry-type"], "LineString"], "paint": {"line-width": 3%2}, "layout": {%4}},
        {"id": "circle", "type": "circle", "source": "shapes", "paint": {"circle-radius": 5%3}%5})")
        .arg(fillPaint, linePaint, circlePaint, lineLayout,
             circleFilter.isEmpty() ? QString() : ", \"filter\": " + circleFilter);
}

// One property edit: the value is set on the named layer of the base, and `finalLayers` is the
// complete output of `layers` with the same value written as JSON.
struct PropertyCase {
    const char* name;
    const char* layer;
    const char* property;
    QVariant value;
    // Chooses the setter: true for `setLayoutProperty`, false for `setPaintProperty`.
    bool layout;
    QString finalLayers;
};

}  // namespace

TEST_F(QtStyleEditPictures, PropertiesInEveryQtFormDrawAsTheirJson) {
    const QString base = style(layers());
    // The line layer draws only the line feature, whose kind is 2, so the match gives green
    // instead of the base's black.
    const QVariantList byKind{"match", QVariantList{"get", "kind"}, 2, "#00ff00", "#000000"};
    // At zoom 1 this gives 2 + (12 - 2) * 1 / 5 = 4, which differs from the base radius of 5 and
    // so shows in the picture.
    const QVariantList byZoom{"interpolate", QVariantList{"linear"}, QVariantList{"zoom"}, 0, 2, 5, 12};
    // The older function form with stops. Zoom 1 lies a tenth of the way from red at 0 to blue at
    // 10, so the fill is a slightly bluish red.
    const QVariantMap stops{{"stops", QVariantList{QVariantList{0, "#ff0000"}, QVariantList{10, "#0000ff"}}}};
    // The JSON side of "qcolor_alpha" uses 0.501961 because 128 / 255 is about that. Its raw
    // string needs the `~` delimiter, since the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    const std::vector<PropertyCase> cases = {
        {"qcolor", "fill", "fill-color", QColor(Qt::red), false, layers(R"(, "fill-color": "#ff0000")")},
        {"qcolor_alpha", "fill", "fill-color", QColor(0, 0, 255, 128), false,
         layers(R"~(, "fill-color": "rgba(0,0,255,0.501961)")~")},
        {"colour_name", "fill", "fill-color", QStringLiteral("orange"), false, layers(R"(, "fill-color": "orange")")},
        {"number_text", "fill", "fill-opacity", QStringLiteral("0.5"), false, layers(R"(, "fill-opacity": 0.5)")},
        {"int", "line", "line-width", 7, false, layers({}, R"(, "line-width": 7)")},
        {"longlong", "line", "line-width", QVariant::fromValue(qlonglong(6)), false,
         layers({}, R"(, "line-width": 6)")},
        {"nested_match", "line", "line-color", byKind, false,
         layers({}, R"(, "line-color": ["match", ["get", "kind"], 2, "#00ff00", "#000000"])")},
        {"zoom_curve", "circle", "circle-radius", byZoom, false,
         layers({}, {}, R"(, "circle-radius": ["interpolate", ["linear"], ["zoom"], 0, 2, 5, 12])")},
        {"expression_text", "circle", "circle-color",
         QStringLiteral(R"(["case", ["==", ["get", "kind"], 3], "blue", "black"])"), false,
         layers({}, {}, R"(, "circle-color": ["case", ["==", ["get", "kind"], 3], "blue", "black"])")},
        {"dashes", "line", "line-dasharray", QVariantList{2, 1}, false, layers({}, R"(, "line-dasharray": [2, 1])")},
        {"translate", "circle", "circle-translate", QVariantList{10, -5}, false,
         layers({}, {}, R"(, "circle-translate": [10, -5])")},
        {"stops_map", "fill", "fill-color", stops, false,
         layers(R"(, "fill-color": {"stops": [[0, "#ff0000"], [10, "#0000ff"]]})")},
        {"stops_text", "fill", "fill-color", QStringLiteral(R"({"stops": [[0, "#ff0000"], [10, "#0000ff"]]})"), false,
         layers(R"(, "fill-color": {"stops": [[0, "#ff0000"], [10, "#0000ff"]]})")},
        {"visibility", "line", "visibility", QStringLiteral("none"), true,
         layers({}, {}, {}, R"("visibility": "none")")},
    };
    for (const auto& c : cases) {
        expectSame(
            c.name, base,
            [&](Map& map) {
                // The capture starts before the setter runs, so a refused value is reported
                // together with what was logged about it.
                vdr::test::LogCapture log;
                const bool set = c.layout ? map.setLayoutProperty(c.layer, c.property, c.value)
                                          : map.setPaintProperty(c.layer, c.property, c.value);
                EXPECT_TRUE(set) << log.text();
            },
            style(c.finalLayers));
    }
}

TEST_F(QtStyleEditPictures, FiltersInEveryQtFormDrawAsTheirJson) {
    const QString base = style(layers());
    // Each filter must change which circles are drawn, as the base circle layer has none. With
    // "legacy_in" the kinds 1 and 3 stay and the line's circles go; "nested" keeps only kind 2,
    // being above 1 and below 3; "!has" matches nothing, because every feature has a name, so all
    // circles vanish.
    const std::vector<std::tuple<const char*, QVariant, const char*>> cases = {
        {"expression", QVariantList{"==", QVariantList{"get", "kind"}, 3}, R"(["==", ["get", "kind"], 3])"},
        {"legacy", QVariantList{"==", "kind", 2}, R"(["==", "kind", 2])"},
        {"legacy_in", QVariantList{"in", "kind", 1, 3}, R"(["in", "kind", 1, 3])"},
        {"string_list", QStringList{"!has", "name"}, R"(["!has", "name"])"},
        {"nested",
         QVariantList{"all", QVariantList{">", QVariantList{"get", "kind"}, 1},
                      QVariantList{"<", QVariantList{"get", "kind"}, 3}},
         R"(["all", [">", ["get", "kind"], 1], ["<", ["get", "kind"], 3]])"},
    };
    // The filter is copied by an init capture because a C++17 lambda cannot capture a structured
    // binding by name. The later loops do the same.
    for (const auto& [name, filter, json] : cases) {
        expectSame(
            std::string("filter_") + name, base,
            [&, filter = filter](Map& map) {
                vdr::test::LogCapture log;
                map.setFilter("circle", filter);
                // No result of `setFilter` is looked at here; an empty log is the sign that the
                // filter was accepted.
                EXPECT_TRUE(log.all().empty()) << log.text();
            },
            style(layers({}, {}, {}, {}, QString::fromUtf8(json))));
    }
}

TEST_F(QtStyleEditPictures, SourcesAndLayersAddedAndRemovedDrawAsTheirJson) {
    const QString base = style(layers());
    const QString patch = QStringLiteral(R"({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
        "coordinates": [[[2, 2], [14, 2], [14, 14], [2, 14], [2, 2]]]}})");
    // The same square as `patch`. Its ring lists the corners with the two numbers of each pair
    // swapped, but the square is symmetric in both axes, so the covered area is the same.
    QVeldra::Feature feature(QVeldra::Feature::PolygonType, {{{{2, 2}, {2, 14}, {14, 14}, {14, 2}, {2, 2}}}});
    // The layer id is missing on purpose, since `addLayer` takes it as its first argument. The
    // colour is a `QColor` inside a nested map, so the conversion has to reach below the top
    // level.
    const QVariantMap blueFill{
        {"type", "fill"}, {"source", "extra"}, {"paint", QVariantMap{{"fill-color", QColor(Qt::blue)}}}};
    const QString blueLayer =
        QStringLiteral(R"({"id": "extra", "type": "fill", "source": "extra", "paint": {"fill-color": "#0000ff"}})");
    const QString withExtra = QStringLiteral(R"(, "extra": {"type": "geojson", "data": %1})").arg(patch);
    // The blue layer is spliced in by searching for the text before the line layer, so the line
    // break and indentation in the search string must match those in `layers` exactly.
    const QString allLayers = layers();
    // The blue patch under the line and the circles.
    const QString underLine = QString(allLayers).replace(R"(,
        {"id": "line")",
                                                         ", " + blueLayer + R"(,
        {"id": "line")");
    // A replacement that finds nothing returns the text unchanged. This stops the test then,
    // before a document without the blue layer is used as the expected result.
    ASSERT_NE(underLine, allLayers);

    const std::vector<std::tuple<const char*, std::function<void(Map&)>, QString>> cases = {
        {"bytes_before_line",
         [&](Map& map) {
             map.addSource("extra", {{"type", "geojson"}, {"data", patch.toUtf8()}});
             // The third argument names the layer to insert before, which puts the patch under the
             // line. The cases without it expect the layer on top.
             map.addLayer("extra", blueFill, "line");
         },
         style(underLine, withExtra)},
        {"feature_list_on_top",
         [&](Map& map) {
             map.addSource("extra",
                           {{"type", "geojson"}, {"data", QVariant::fromValue(QList<QVeldra::Feature>{feature})}});
             map.addLayer("extra", blueFill);
         },
         style(allLayers + ", " + blueLayer, withExtra)},
        {"one_feature_updated",
         [&](Map& map) {
             // The source starts with no features, so the patch can only come from the
             // `updateSource` call below.
             map.addSource("extra", {{"type", "geojson"},
                                     {"data", QByteArray(R"({"type": "FeatureCollection", "features": []})")}});
             map.addLayer("extra", blueFill);
             map.updateSource("extra", {{"data", QVariant::fromValue(feature)}});
         },
         style(allLayers + ", " + blueLayer, withExtra)},
        {"all_removed",
         [&](Map& map) {
             // The layers go first, so that none still draws from "shapes" when the source is
             // removed. Only the white background is left to draw.
             for (const char* id : {"circle", "line", "fill"}) {
                 map.removeLayer(id);
             }
             map.removeSource("shapes");
             EXPECT_FALSE(map.sourceExists("shapes"));
         },
         QStringLiteral(R"({"version": 8, "sources": {}, "layers": [
             {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}}]})")},
        {"layer_with_filter_and_layout",
         [&](Map& map) {
             // The zoom range includes the zoom 1 of the picture, and the filter leaves just the
             // point. Its green circle of radius 9 covers the black one of radius 5.
             map.addLayer("big", {{"type", "circle"},
                                  {"source", "shapes"},
                                  {"minzoom", 0},
                                  {"maxzoom", 20},
                                  {"filter", QVariantList{"==", QVariantList{"get", "kind"}, 3}},
                                  {"layout", QVariantMap{{"visibility", "visible"}}},
                                  {"paint", QVariantMap{{"circle-radius", 9}, {"circle-color", "#00ff00"}}}});
         },
         style(allLayers + R"(, {"id": "big", "type": "circle", "source": "shapes", "minzoom": 0, "maxzoom": 20,
             "filter": ["==", ["get", "kind"], 3], "layout": {"visibility": "visible"},
             "paint": {"circle-radius": 9, "circle-color": "#00ff00"}})")},
    };
    for (const auto& [name, edit, json] : cases) {
        expectSame(name, base, edit, json);
    }
}

TEST_F(QtStyleEditPictures, ImagesOfEveryFormatDrawAsTheirPremultipliedForm) {
    // A 12 by 12 icon: a translucent red left half, an opaque blue right half, a green dot.
    QImage icon(12, 12, QImage::Format_ARGB32);
    // A new `QImage` has undefined pixels, and the painter blends the translucent half over what
    // is there, so the image must be cleared first.
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the icon is converted or copied. Red and blue on
        // opposite sides make swapped channels visible, and the dot covers columns and rows 4 to
        // 7, across the border at column 6.
        QPainter painter(&icon);
        painter.fillRect(0, 0, 6, 12, QColor(255, 0, 0, 128));
        painter.fillRect(6, 0, 6, 12, QColor(0, 0, 255));
        painter.fillRect(4, 4, 4, 4, QColor(0, 255, 0));
    }
    // The layout names the image "mark", but the document cannot hold it, so both sides add it
    // with `addImage` while the unedited base goes without. Allowing overlap keeps icons from
    // being dropped by collisions.
    const QString withIcons = style(layers() + R"(, {"id": "icons", "type": "symbol", "source": "shapes",
        "layout": {"icon-image": "mark", "icon-allow-overlap": true}})");
    const QImage canonical = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::vector<std::pair<const char*, QImage>> formats = {
        {"argb32", icon},
        {"rgba8888", icon.convertToFormat(QImage::Format_RGBA8888)},
        {"rgba8888_premultiplied", icon.convertToFormat(QImage::Format_RGBA8888_Premultiplied)},
        {"rgba64", icon.convertToFormat(QImage::Format_RGBA64)},
        {"indexed8", icon.convertToFormat(QImage::Format_Indexed8)},
    };
    for (const auto& [name, image] : formats) {
        // Indexed colours may round: the reference is what the index holds.
        const QImage reference = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Both sides use the same document and differ only in the pixel format given to
        // `addImage`. In the premultiplied reference the red half is stored as red 128 with alpha
        // 128, not as red 255.
        expectSame(
            std::string("image_") + name, withIcons, [&, image = image](Map& map) { map.addImage("mark", image); },
            withIcons, [&](Map& map) { map.addImage("mark", reference); });
    }
    // Opaque formats lose the alpha and the picture shows it.
    for (const auto& [name, format] :
         std::vector<std::pair<const char*, QImage::Format>>{{"rgb888", QImage::Format_RGB888},
                                                             {"rgb32", QImage::Format_RGB32},
                                                             {"grayscale8", QImage::Format_Grayscale8}}) {
        // The reference is made from this converted image and not from the icon, so what the
        // format has lost is missing on both sides and only the handling of the format is
        // compared.
        const QImage image = icon.convertToFormat(format);
        expectSame(
            std::string("image_") + name, withIcons, [&](Map& map) { map.addImage("mark", image); }, withIcons,
            [&](Map& map) { map.addImage("mark", image.convertToFormat(QImage::Format_ARGB32_Premultiplied)); });
    }
    Q_UNUSED(canonical);
}

TEST_F(QtStyleEditPictures, ImageSourcesMovedAndRepointedDrawAsTheirJson) {
    // The folder is deleted with this object, so it must live until the last picture is rendered,
    // because the styles refer to its files by URL.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto picture = [&](const QString& name, QColor left, QColor right) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(left);
        // The temporary painter ends with this statement, so the drawing is finished before the
        // image is saved.
        QPainter(&image).fillRect(8, 0, 8, 16, right);
        const QString path = folder.filePath(name);
        // A non-fatal check, because fatal assertions cannot be used in a lambda that returns a
        // value.
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path).toString();
    };
    const QString first = picture("first.png", Qt::red, Qt::blue);
    const QString second = picture("second.png", Qt::green, Qt::yellow);
    // These documents draw only the background and the photo; the shapes source is present but no
    // layer uses it. The fade is set to 0 so that the picture does not depend on how long the
    // image has been shown.
    const auto imageStyle = [&](const QString& url, const QString& corners) {
        return style(
            R"(, {"id": "photo", "type": "raster", "source": "photo", "paint": {"raster-fade-duration": 0}})",
            QStringLiteral(R"(, "photo": {"type": "image", "url": "%1", "coordinates": %2})").arg(url, corners));
    };
    const QString corners = "[[-20, 20], [20, 20], [20, -20], [-20, -20]]";
    const QString base = imageStyle(first, corners);
    // Every corner moves 10 degrees west and 10 south, for example from (-20, 20) to (-30, 10),
    // and the corner order stays that of `corners`.
    const QVariantList moved{QVariantList{-30, 10}, QVariantList{10, 10}, QVariantList{10, -30},
                             QVariantList{-30, -30}};
    // The parameters name only what changes. The expected documents keep the other value, so an
    // update of the coordinates must leave the URL alone and the other way round.
    const std::vector<std::tuple<const char*, QVariantMap, QString>> cases = {
        {"moved", {{"coordinates", moved}}, imageStyle(first, "[[-30, 10], [10, 10], [10, -30], [-30, -30]]")},
        {"repointed", {{"url", second}}, imageStyle(second, corners)},
        {"both",
         {{"url", second}, {"coordinates", moved}},
         imageStyle(second, "[[-30, 10], [10, 10], [10, -30], [-30, -30]]")},
        // A corner that is no point goes to (0, 0).
        {"one_corner_invalid",
         {{"coordinates",
           QVariantList{QVariantList{-30, 10}, "corner", QVariantList{10, -30}, QVariantList{-30, -30}}}},
         imageStyle(first, "[[-30, 10], [0, 0], [10, -30], [-30, -30]]")},
    };
    for (const auto& [name, params, json] : cases) {
        expectSame(
            std::string("image_source_") + name, base,
            [&, params = params](Map& map) { map.updateSource("photo", params); }, json);
    }
    // Three corners are no quadrilateral: nothing moves.
    const QImage kept = still(base, [&](Map& map) {
        map.updateSource("photo",
                         {{"coordinates", QVariantList{QVariantList{0, 0}, QVariantList{1, 1}, QVariantList{2, 0}}}});
    });
    // Compared directly, because `expectSame` demands a visible change and here the picture must
    // stay that of the base.
    EXPECT_EQ(differing(kept, still(base)), 0);
}
