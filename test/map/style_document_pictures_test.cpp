// Style documents written the way hosts write them (legacy functions and filters, tokens, every colour
// form, flawed members) loaded into an engine map over a real renderer. Each picture is judged against
// QPainter drawing the shapes in the colours and widths the document asks for at the zoom drawn.
#include <support/event_loop.hpp>
#include <support/log_capture.hpp>
#include <support/map_picture_session.hpp>
#include <support/render_layer_frame.hpp>

#include <vdr/style/conversion/json_document.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/util/premultiplied_image.hpp>
#include <vdr/util/string.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vdr;

// The layout of the test shapes at a zoom: four squares in a row above, two lines below them, two
// points at the bottom, all sized to the view so that every zoom draws the same picture.
struct Shapes {
    explicit Shapes(double zoom_) : zoom(zoom_), slot(180.0 / std::exp2(zoom) / 4) {}

    double zoom;
    double slot;

    double squareLongitude(int k) const { return (-1.5 + k) * slot; }
    double squareLatitude() const { return 0.9 * slot; }
    double half() const { return 0.3 * slot; }
    double lineLatitude(int k) const { return -(0.3 + 0.5 * k) * slot; }
    double lineEnd() const { return 1.6 * slot; }
    GeoPoint point(int k) const { return GeoPoint(-1.4 * slot, (k == 0 ? -1 : 1) * slot); }

    static std::string number(double v) { return util::toString(v); }

    std::string data() const {
        static const char* squareProperties[] = {
            R"-("n": 0, "kind": "a", "flag": true, "colour": "#ff0000", "name": "S0")-",
            R"-("n": 1, "kind": "b", "flag": false, "colour": "hsl(120, 100%, 50%)", "name": "S1")-",
            R"-("n": 2, "kind": "c", "flag": "yes", "colour": "blue", "name": "S2")-",
            R"-("kind": "d", "colour": "nonsense", "name": "S3")-",
        };
        std::ostringstream out;
        out << R"({"type": "FeatureCollection", "features": [)";
        for (int k = 0; k < 4; ++k) {
            const double x = squareLongitude(k), y = squareLatitude(), h = half();
            out << R"({"type": "Feature", "id": )" << k + 1 << R"(, "properties": {)" << squareProperties[k]
                << R"(}, "geometry": {"type": "Polygon", "coordinates": [[[)" << number(x - h) << ", " << number(y - h)
                << "], [" << number(x + h) << ", " << number(y - h) << "], [" << number(x + h) << ", " << number(y + h)
                << "], [" << number(x - h) << ", " << number(y + h) << "], [" << number(x - h) << ", " << number(y - h)
                << "]]]}}, ";
        }
        for (int k = 0; k < 2; ++k) {
            out << R"({"type": "Feature", "id": )" << 10 + k << R"(, "properties": {"w": )" << (k == 0 ? 2 : 6)
                << R"(, "kind": ")" << (k == 0 ? "a" : "b")
                << R"("}, "geometry": {"type": "LineString", "coordinates": [[)" << number(-lineEnd()) << ", "
                << number(lineLatitude(k)) << "], [" << number(lineEnd()) << ", " << number(lineLatitude(k))
                << "]]}}, ";
        }
        for (int k = 0; k < 2; ++k) {
            const GeoPoint p = point(k);
            out << R"({"type": "Feature", "id": )" << 20 + k << R"(, "properties": {"name": ")" << (k == 0 ? "Hi" : "")
                << R"(", "icon": ")" << (k == 0 ? "red" : "blue")
                << R"("}, "geometry": {"type": "Point", "coordinates": [)" << number(p.longitude()) << ", "
                << number(p.latitude()) << "]}}" << (k == 0 ? ", " : "");
        }
        out << "]}";
        return out.str();
    }
};

std::string fixturesData() {
    return std::string(VELDRA_FIXTURES) + "/../../examples/data";
}

// A document over the shapes with the given layers (a JSON array) and further root members.
std::string document(const Shapes& shapes, const std::string& layers, const std::string& extra = "") {
    return R"({"version": 8, "glyphs": "file://)" + fixturesData() +
           R"(/glyphs/{fontstack}/{range}.pbf", "sources": {"shapes": {"type": "geojson", "data": )" + shapes.data() +
           "}}, " + (extra.empty() ? "" : extra + ", ") + R"("layers": )" + layers + "}";
}

// What QPainter draws for the reference: a background and, per shape, a colour or nothing.
struct Expected {
    QColor background = QColor(255, 255, 255);
    std::vector<std::optional<QColor>> squares = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::vector<std::pair<double, QColor>> lines;  // width (0 for none) and colour per line
    struct Icon {
        int point;
        int side;
        QColor colour;
    };
    std::vector<Icon> icons;
};

QColor rgb(int r, int g, int b, int a = 255) {
    return QColor(r, g, b, a);
}

class StyleDocumentPictures : public test::LayerFrameFixture {
protected:
    static_assert(frameSize.width == test::mapPictureSize.width);

    static CameraOptions cameraAt(double zoom) {
        CameraOptions camera;
        camera.center = GeoPoint(0, 0);
        camera.zoom = zoom;
        return camera;
    }

    static std::unique_ptr<style::Image> square(const std::string& id, const QColor& colour, int side) {
        PremultipliedRgbaImage image(Size{std::uint32_t(side), std::uint32_t(side)});
        for (std::size_t i = 0; i < image.bytes(); i += 4) {
            image.data[i] = std::uint8_t(colour.red());
            image.data[i + 1] = std::uint8_t(colour.green());
            image.data[i + 2] = std::uint8_t(colour.blue());
            image.data[i + 3] = 255;
        }
        return std::make_unique<style::Image>(id, std::move(image), 1.0f);
    }

    // The still picture of the document at the zoom; the session stays for projections and the style.
    std::optional<QImage> draw(const std::string& json, double zoom, std::string& failure) {
        session = std::make_unique<test::Session>(MapMode::Static, cameraAt(zoom), fbo);
        session->style().loadJSON(json);
        session->style().addImage(square("red", rgb(255, 0, 0), 16));
        session->style().addImage(square("blue", rgb(0, 0, 255), 10));
        return session->picture([this] { return readFrame(); }, failure);
    }

    QPointF project(const GeoPoint& p) const {
        const ScreenPoint s = session->map->pixelForLatLng(p);
        return {s.x, s.y};
    }

    // QPainter's picture of what the document should show.
    QImage reference(const Shapes& shapes, const Expected& expected) const {
        QImage image(int(frameSize.width), int(frameSize.height), QImage::Format_RGBA8888_Premultiplied);
        image.fill(expected.background);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        for (int k = 0; k < 4; ++k) {
            if (!expected.squares[k])
                continue;
            const double x = shapes.squareLongitude(k), y = shapes.squareLatitude(), h = shapes.half();
            QPolygonF polygon;
            polygon << project(GeoPoint(y - h, x - h)) << project(GeoPoint(y - h, x + h))
                    << project(GeoPoint(y + h, x + h)) << project(GeoPoint(y + h, x - h));
            painter.setBrush(*expected.squares[k]);
            painter.drawPolygon(polygon);
        }
        for (std::size_t k = 0; k < expected.lines.size(); ++k) {
            const auto& [width, colour] = expected.lines[k];
            if (width <= 0)
                continue;
            painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(project(GeoPoint(shapes.lineLatitude(int(k)), -shapes.lineEnd())),
                             project(GeoPoint(shapes.lineLatitude(int(k)), shapes.lineEnd())));
        }
        painter.setPen(Qt::NoPen);
        for (const auto& icon : expected.icons) {
            const QPointF c = project(shapes.point(icon.point));
            painter.fillRect(QRectF(c.x() - icon.side / 2.0, c.y() - icon.side / 2.0, icon.side, icon.side),
                             icon.colour);
        }
        return image;
    }

    // Pixels that differ by more than the tolerance where the reference is uniform around them (edges
    // are left to each side's own antialiasing).
    static int differing(const QImage& drawn, const QImage& expected, int tolerance = 3) {
        int count = 0;
        auto channels = [](QRgb p) { return std::array<int, 4>{qRed(p), qGreen(p), qBlue(p), qAlpha(p)}; };
        for (int y = 2; y < expected.height() - 2; ++y) {
            for (int x = 2; x < expected.width() - 2; ++x) {
                const QRgb centre = expected.pixel(x, y);
                bool uniform = true;
                for (int dy = -2; dy <= 2 && uniform; ++dy)
                    for (int dx = -2; dx <= 2 && uniform; ++dx)
                        uniform = expected.pixel(x + dx, y + dy) == centre;
                if (!uniform)
                    continue;
                const auto a = channels(drawn.pixel(x, y)), b = channels(centre);
                for (int c = 0; c < 4; ++c) {
                    if (std::abs(a[c] - b[c]) > tolerance) {
                        ++count;
                        break;
                    }
                }
            }
        }
        return count;
    }

    void expectPicture(const std::string& name, const std::string& layers, double zoom, const Expected& expected,
                       const std::string& extra = "") {
        const Shapes shapes(zoom);
        std::string failure;
        const auto drawn = draw(document(shapes, layers, extra), zoom, failure);
        ASSERT_TRUE(drawn) << name << ": " << failure;
        const QImage wanted = reference(shapes, expected);
        const int bad = differing(*drawn, wanted);
        if (bad > 0 || getenv("KEEP")) {
            save(*drawn, "veldra_document_" + name + "_drawn");
            save(wanted, "veldra_document_" + name + "_expected");
        }
        EXPECT_EQ(bad, 0) << name << " at zoom " << zoom << ": " << layers;
    }

    void TearDown() override {
        session.reset();
        LayerFrameFixture::TearDown();
    }

    std::unique_ptr<test::Session> session;
};

const std::string paper = R"({"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}})";

std::string fills(const std::string& paint, const std::string& filter = "") {
    return "[" + paper + R"(, {"id": "fills", "type": "fill", "source": "shapes", )" +
           (filter.empty() ? R"("filter": ["==", "$type", "Polygon"])" : R"("filter": )" + filter) + R"(, "paint": )" +
           paint + "}]";
}

struct FillCase {
    const char* name;
    const char* paint;
    double zoom;
    std::vector<std::optional<QColor>> squares;
};

TEST_F(StyleDocumentPictures, LegacyFunctionsColourTheFills) {
    const QColor black = rgb(0, 0, 0), red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255);
    const std::vector<FillCase> cases = {
        // (2^2 - 1) / (2^4 - 1) of the way from black to red.
        {"zoom_exponential_base",
         R"({"fill-color": {"base": 2, "stops": [[0, "#000000"], [4, "#ff0000"]]}})",
         2,
         {rgb(51, 0, 0), rgb(51, 0, 0), rgb(51, 0, 0), rgb(51, 0, 0)}},
        {"zoom_linear_unsorted",
         R"({"fill-color": {"stops": [[4, "#ff0000"], [0, "#000000"]]}})",
         1,
         {rgb(64, 0, 0), rgb(64, 0, 0), rgb(64, 0, 0), rgb(64, 0, 0)}},
        {"zoom_interval_below",
         R"({"fill-color": {"type": "interval", "stops": [[1, "blue"], [3, "lime"]]}})",
         2.5,
         {blue, blue, blue, blue}},
        {"zoom_interval_at",
         R"({"fill-color": {"type": "interval", "stops": [[1, "blue"], [3, "lime"]]}})",
         3,
         {green, green, green, green}},
        // The first stop's output holds below its input too.
        {"zoom_interval_under_first",
         R"({"fill-color": {"type": "interval", "stops": [[2, "blue"], [3, "lime"]]}})",
         1,
         {blue, blue, blue, blue}},
        {"zoom_default",
         R"({"fill-color": {"stops": [[0, "red"], [10, "red"]], "default": "lime"}})",
         2,
         {red, red, red, red}},
        {"categorical_strings",
         R"({"fill-color": {"property": "kind", "type": "categorical", "stops": [["a", "red"], ["b", "lime"]],
              "default": "blue"}})",
         1,
         {red, green, blue, blue}},
        {"categorical_numbers",
         R"({"fill-color": {"property": "n", "type": "categorical", "stops": [[0, "red"], [1.7, "lime"]],
              "default": "blue"}})",
         1,
         {red, green, blue, blue}},
        {"categorical_booleans",
         R"({"fill-color": {"property": "flag", "type": "categorical", "stops": [[true, "red"], [false, "lime"]],
              "default": "blue"}})",
         1,
         {red, green, blue, blue}},
        // Without a default a missing label falls back to the property's own default, black.
        {"categorical_without_default",
         R"({"fill-color": {"property": "kind", "type": "categorical", "stops": [["a", "red"]]}})",
         1,
         {red, black, black, black}},
        {"identity",
         R"({"fill-color": {"property": "colour", "type": "identity", "default": "#808080"}})",
         1,
         {red, green, blue, rgb(128, 128, 128)}},
        {"property_exponential",
         R"({"fill-color": {"property": "n", "stops": [[0, "#000000"], [3, "#ff0000"]],
              "default": "lime"}})",
         1,
         {black, rgb(85, 0, 0), rgb(170, 0, 0), green}},
        {"property_exponential_base",
         R"({"fill-color": {"property": "n", "base": 2, "stops": [[0, "#000000"], [2, "#0000ff"]]}})",
         1,
         {black, rgb(0, 0, 85), blue, black}},
        {"property_interval",
         R"({"fill-color": {"property": "n", "type": "interval", "stops": [[1, "red"], [2, "lime"]],
              "default": "blue"}})",
         1,
         {red, red, green, blue}},
        // Halfway in zoom between the inner functions of zoom 0 and zoom 4.
        {"composite_exponential",
         R"({"fill-color": {"property": "n", "stops": [[{"zoom": 0, "value": 0}, "#000000"],
              [{"zoom": 0, "value": 2}, "#0000ff"], [{"zoom": 4, "value": 0}, "#000000"],
              [{"zoom": 4, "value": 2}, "#ff0000"]]}})",
         2,
         {black, rgb(64, 0, 64), rgb(128, 0, 128), black}},
        {"composite_categorical",
         R"({"fill-color": {"property": "kind", "type": "categorical", "stops": [[{"zoom": 0, "value": "a"}, "red"],
              [{"zoom": 0, "value": "b"}, "blue"], [{"zoom": 4, "value": "a"}, "red"],
              [{"zoom": 4, "value": "b"}, "lime"]], "default": "#000000"}})",
         3,
         {red, rgb(0, 191, 64), black, black}},
        {"composite_interval",
         R"({"fill-color": {"property": "n", "type": "interval", "stops": [[{"zoom": 0, "value": 0}, "red"],
              [{"zoom": 0, "value": 2}, "lime"], [{"zoom": 8, "value": 0}, "blue"],
              [{"zoom": 8, "value": 2}, "blue"]]}})",
         2,
         {rgb(191, 0, 64), rgb(191, 0, 64), rgb(0, 191, 64), black}},
        {"opacity_function",
         R"({"fill-color": "#000000", "fill-opacity": {"property": "n", "stops": [[0, 1], [2, 0]], "default": 0}})",
         1,
         {black, rgb(128, 128, 128), std::nullopt, std::nullopt}},
        {"mixed_with_expressions",
         R"({"fill-color": ["match", ["get", "kind"], "a", "red", "blue"],
              "fill-opacity": {"stops": [[0, 0.5], [2, 0.5]]}})",
         1,
         {rgb(255, 128, 128), rgb(128, 128, 255), rgb(128, 128, 255), rgb(128, 128, 255)}},
    };
    for (const FillCase& c : cases) {
        Expected expected;
        expected.squares = c.squares;
        expectPicture(c.name, fills(c.paint), c.zoom, expected);
    }
}

std::string lines(const std::string& paint) {
    return "[" + paper +
           R"(, {"id": "lines", "type": "line", "source": "shapes", "filter": ["==", "$type", "LineString"],
        "paint": )" +
           paint + "}]";
}

struct LineCase {
    const char* name;
    const char* paint;
    double zoom;
    std::vector<std::pair<double, QColor>> lines;
};

TEST_F(StyleDocumentPictures, LegacyFunctionsSetLineWidths) {
    const QColor black = rgb(0, 0, 0), red = rgb(255, 0, 0);
    const std::vector<LineCase> cases = {
        // 2 + 15 (2^2 - 1) / (2^4 - 1).
        {"width_zoom_base",
         R"({"line-color": "#000000", "line-width": {"base": 2, "stops": [[0, 2], [4, 17]]}})",
         2,
         {{5, black}, {5, black}}},
        {"width_zoom_interval",
         R"({"line-color": "#000000", "line-width": {"type": "interval", "stops": [[0, 3], [2, 9]]}})",
         2,
         {{9, black}, {9, black}}},
        {"width_identity",
         R"({"line-color": "#ff0000", "line-width": {"property": "w", "type": "identity"}})",
         1,
         {{2, red}, {6, red}}},
        {"width_property",
         R"({"line-color": "#000000", "line-width": {"property": "w", "stops": [[0, 0], [6, 12]]}})",
         1,
         {{4, black}, {12, black}}},
        {"width_composite",
         R"({"line-color": "#000000", "line-width": {"property": "w", "stops": [[{"zoom": 0, "value": 0}, 0],
              [{"zoom": 0, "value": 6}, 6], [{"zoom": 2, "value": 0}, 0], [{"zoom": 2, "value": 6}, 12]]}})",
         1,
         {{3, black}, {9, black}}},
        {"colour_categorical",
         R"({"line-width": 4, "line-color": {"property": "kind", "type": "categorical", "stops": [["b", "red"]],
              "default": "#000000"}})",
         1,
         {{4, black}, {4, red}}},
        {"opacity_zoom",
         R"({"line-width": 8, "line-color": "#000000", "line-opacity": {"stops": [[0, 0], [2, 1]]}})",
         1,
         {{8, rgb(128, 128, 128)}, {8, rgb(128, 128, 128)}}},
    };
    for (const LineCase& c : cases) {
        Expected expected;
        expected.lines = c.lines;
        expectPicture(c.name, lines(c.paint), c.zoom, expected);
    }
}

struct FilterCase {
    const char* filter;
    std::vector<bool> shown;
    bool expression = false;
};

TEST_F(StyleDocumentPictures, LegacyFiltersPickTheFeatures) {
    const std::vector<FilterCase> cases = {
        {R"(["==", "kind", "b"])", {false, true, false, false}},
        {R"(["!=", "kind", "b"])", {true, false, true, true}},
        {R"(["<", "n", 1])", {true, false, false, false}},
        {R"(["<=", "n", 1])", {true, true, false, false}},
        {R"([">", "n", 0])", {false, true, true, false}},
        {R"([">=", "n", 1])", {false, true, true, false}},
        {R"(["in", "kind", "a", "c", "x"])", {true, false, true, false}},
        {R"(["!in", "kind", "a", "c"])", {false, true, false, true}},
        {R"(["in", "n", 0, 2])", {true, false, true, false}},
        {R"(["has", "$id"])", {true, true, true, true}},
        {R"(["!has", "n"])", {false, false, false, true}},
        {R"(["all", ["has", "n"], ["!=", "n", 1]])", {true, false, true, false}},
        {R"(["any", ["==", "n", 0], ["==", "kind", "d"]])", {true, false, false, true}},
        {R"(["none", ["==", "n", 0], ["==", "kind", "d"]])", {false, true, true, false}},
        {R"(["==", "$type", "Polygon"])", {true, true, true, true}},
        {R"(["!=", "$type", "Polygon"])", {false, false, false, false}},
        {R"(["in", "$type", "Point", "Polygon"])", {true, true, true, true}},
        {R"(["==", "$id", 2])", {false, true, false, false}},
        {R"([">", "$id", 2])", {false, false, true, true}},
        {R"(["in", "$id", 1, 4])", {true, false, false, true}},
        {R"(["==", "flag", true])", {true, false, false, false}},
        {R"(["==", "flag", false])", {false, true, false, false}},
        {R"(["all"])", {true, true, true, true}},
        {R"(["any"])", {false, false, false, false}},
        // Expression filters with booleans among their members.
        {R"(["all", ["==", ["get", "kind"], "a"], true])", {true, false, false, false}, true},
        {R"(["any", ["in", "b", ["get", "kind"]], ["==", ["get", "n"], 2], false])", {false, true, true, false}, true},
    };
    for (const FilterCase& c : cases) {
        Expected expected;
        for (int k = 0; k < 4; ++k)
            if (c.shown[k])
                expected.squares[k] = rgb(0, 0, 0);
        // Lines and points pass some filters; a polygon filter keeps them out of the picture.
        const std::string filter = std::string(c.expression ? R"(["all", ["==", ["geometry-type"], "Polygon"], )"
                                                            : R"(["all", ["==", "$type", "Polygon"], )") +
                                   c.filter + "]";
        expectPicture(std::string("filter_") + std::to_string(&c - cases.data()),
                      fills(R"({"fill-color": "#000000"})", filter), 1, expected);
    }
}

}  // namespace
