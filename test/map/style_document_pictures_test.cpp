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
#include <vdr/util/conversion.hpp>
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
    // Halving the slot per zoom level cancels the doubling of the map's scale. At zoom 1 a slot is
    // 180 / 2 / 4 = 22.5 degrees, at zoom 2 it is 11.25, and both cover the same number of pixels
    // across the view.
    explicit Shapes(double zoom_) : zoom(zoom_), slot(180.0 / std::exp2(zoom) / 4) {}

    double zoom;
    double slot;

    // Centres fall at -1.5, -0.5, 0.5 and 1.5 slots, so the row is symmetric about longitude 0,
    // where the camera looks.
    double squareLongitude(int k) const { return (-1.5 + k) * slot; }
    double squareLatitude() const { return 0.9 * slot; }
    // Half the side of a square. At 0.3 slots a square is 0.6 slots wide and leaves a gap of 0.4
    // to its neighbour, room for the shifts that the translate cases apply without squares
    // touching.
    double half() const { return 0.3 * slot; }
    // The lines lie at 0.3 and 0.8 slots below the equator. The widest line drawn here is 12
    // pixels, so the two stay apart and clear of the squares above.
    double lineLatitude(int k) const { return -(0.3 + 0.5 * k) * slot; }
    double lineEnd() const { return 1.6 * slot; }
    // GeoPoint takes the latitude first, while the GeoJSON written by data() wants the longitude
    // first. Keep the two orders in mind when adding shapes.
    GeoPoint point(int k) const { return GeoPoint(-1.4 * slot, (k == 0 ? -1 : 1) * slot); }

    static std::string number(double v) { return util::toString(v); }

    // Builds the feature collection that the documents embed as their source. The tests refer to
    // features by the ids and properties set here, so changing one changes the expected colours,
    // widths and icons in many tables below.
    std::string data() const {
        // The irregular members are deliberate inputs. S3 has no "n" and no "flag", S2 has a flag
        // that is a string rather than a boolean, and the colour of S3 does not parse. They drive
        // the cases about defaults, missing values and values of the wrong type.
        static const char* squareProperties[] = {
            R"-("n": 0, "kind": "a", "flag": true, "colour": "#ff0000", "name": "S0")-",
            R"-("n": 1, "kind": "b", "flag": false, "colour": "hsl(120, 100%, 50%)", "name": "S1")-",
            R"-("n": 2, "kind": "c", "flag": "yes", "colour": "blue", "name": "S2")-",
            R"-("kind": "d", "colour": "nonsense", "name": "S3")-",
        };
        std::ostringstream out;
        out << R"({"type": "FeatureCollection", "features": [)";
        // Ids run from 1 to 4, which the "$id" filters rely on. The ring repeats its first corner
        // as a fifth position because GeoJSON wants closed rings. The trailing comma is correct
        // here since the lines follow.
        for (int k = 0; k < 4; ++k) {
            const double x = squareLongitude(k), y = squareLatitude(), h = half();
            out << R"({"type": "Feature", "id": )" << k + 1 << R"(, "properties": {)" << squareProperties[k]
                << R"(}, "geometry": {"type": "Polygon", "coordinates": [[[)" << number(x - h) << ", " << number(y - h)
                << "], [" << number(x + h) << ", " << number(y - h) << "], [" << number(x + h) << ", " << number(y + h)
                << "], [" << number(x - h) << ", " << number(y + h) << "], [" << number(x - h) << ", " << number(y - h)
                << "]]]}}, ";
        }
        // The widths 2 and 6 in "w" feed the identity and property functions, and the kinds "a"
        // and "b" let a categorical function tell the lines apart.
        for (int k = 0; k < 2; ++k) {
            out << R"({"type": "Feature", "id": )" << 10 + k << R"(, "properties": {"w": )" << (k == 0 ? 2 : 6)
                << R"(, "kind": ")" << (k == 0 ? "a" : "b")
                << R"("}, "geometry": {"type": "LineString", "coordinates": [[)" << number(-lineEnd()) << ", "
                << number(lineLatitude(k)) << "], [" << number(lineEnd()) << ", " << number(lineLatitude(k))
                << "]]}}, ";
        }
        // The first point is named "Hi" and the second has an empty name, so just one of them
        // writes text when a layer asks for the name. The sizes 4 and 8 serve as radii, labels and
        // interval inputs. The last feature leaves out the comma that would break the array.
        for (int k = 0; k < 2; ++k) {
            const GeoPoint p = point(k);
            out << R"({"type": "Feature", "id": )" << 20 + k << R"(, "properties": {"name": ")" << (k == 0 ? "Hi" : "")
                << R"(", "size": )" << (k == 0 ? 4 : 8) << R"(, "icon": ")" << (k == 0 ? "red" : "blue")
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
// Further sources are members of the "sources" object after the shapes.
std::string document(const Shapes& shapes, const std::string& layers, const std::string& extra = "",
                     const std::string& version = "8", const std::string& sources = "") {
    // All parts are spliced in as raw JSON, so callers may pass malformed styles on purpose but
    // must keep the syntax valid. The separators are added only for parts that are not empty,
    // since a doubled or dangling comma would fail the whole document instead of the member under
    // test.
    return R"({"version": )" + version + R"(, "glyphs": "file://)" + fixturesData() +
           R"(/glyphs/{fontstack}/{range}.pbf", "sources": {"shapes": {"type": "geojson", "data": )" + shapes.data() +
           "}" + (sources.empty() ? "" : ", " + sources) + "}, " + (extra.empty() ? "" : extra + ", ") +
           R"("layers": )" + layers + "}";
}

// What QPainter draws for the reference: a background and, per shape, a colour or nothing.
struct Expected {
    // White matches the "paper" layer that most documents start with, so a test that expects no
    // shapes can leave this struct as it is.
    QColor background = QColor(255, 255, 255);
    // An empty entry means that the square leaves the background showing. reference() reads
    // entries 0 to 3 without checking the size, so a replacement list needs four of them.
    std::vector<std::optional<QColor>> squares = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::vector<std::pair<double, QColor>> lines;  // width (0 for none) and colour per line
    // The side is in pixels after any icon-size scaling. A 16 pixel image drawn at size 2 is
    // listed as 32.
    struct Icon {
        int point;
        int side;
        QColor colour;
    };
    std::vector<Icon> icons;
    struct Circle {
        int point;
        double radius;
        QColor colour;
        // The stroke lies outside the radius: a radius of 5 with a stroke of 3 covers a disc of
        // radius 8 in all.
        double stroke = 0;
        QColor strokeColour = QColor();
    };
    std::vector<Circle> circles;
    // Offsets are applied after projection, with y pointing down the screen as in the style's
    // translate and offset values.
    QPointF squareShift;  // pixels
    QPointF iconShift;
    Qt::PenCapStyle cap = Qt::FlatCap;
};

QColor rgb(int r, int g, int b, int a = 255) {
    return QColor(r, g, b, a);
}

// Draws a style document with the engine and the same scene with QPainter, then compares the two
// pixel by pixel. draw() replaces the session, and reference() projects through that session's
// map, so the engine's picture has to be made first. expectPicture() runs the steps in this order,
// and tests that need the log or the layer list call them one by one.
class StyleDocumentPictures : public test::LayerFrameFixture {
protected:
    // reference() takes its image size from frameSize while its coordinates come from the
    // session's map. A map of another width would move every projected point off the frame it is
    // compared with, so the build stops here instead.
    static_assert(frameSize.width == test::mapPictureSize.width);

    static CameraOptions cameraAt(double zoom) {
        CameraOptions camera;
        // The shapes are laid out around latitude and longitude 0, so this centre keeps them in
        // view at the zooms the tests use. No bearing or pitch is set.
        camera.center = GeoPoint(0, 0);
        camera.zoom = zoom;
        return camera;
    }

    // Makes a square of a single colour for use as an icon. A flat colour gives the comparison a
    // uniform inside, and the side tells which image was drawn even before its colour does.
    static std::unique_ptr<style::Image> square(const std::string& id, const QColor& colour, int side) {
        PremultipliedRgbaImage image(Size{std::uint32_t(side), std::uint32_t(side)});
        // The four bytes of a pixel are written together. Since alpha is 255, the premultiplied
        // channels equal the plain ones; a translucent colour would have to be multiplied first.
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
        // The new session is built before the assignment destroys the previous one, so for a
        // moment both exist with the same fbo. Anything fetched from the old session, such as a
        // layer pointer, is gone afterwards.
        session = std::make_unique<test::Session>(MapMode::Static, cameraAt(zoom), fbo);
        session->style().loadJSON(json);
        // The two images are added to the style after the document is loaded, so the tests can
        // name icons without a sprite. Their sides differ, 16 and 10 pixels, so a wrong choice of
        // icon changes the shape as well as the colour.
        session->style().addImage(square("red", rgb(255, 0, 0), 16));
        session->style().addImage(square("blue", rgb(0, 0, 255), 10));
        return session->picture([this] { return readFrame(); }, failure);
    }

    // Uses the engine's own projection, so the comparison judges colours, widths, sizes and
    // offsets rather than where Mercator puts a latitude. It needs a session, and so may be called
    // only after draw() or open().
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
        // Without this QPainter would outline the polygons with its default pen and make them
        // larger than the engine's fills. It is set again after the lines for the same reason,
        // ahead of the circles.
        painter.setPen(Qt::NoPen);
        for (int k = 0; k < 4; ++k) {
            if (!expected.squares[k])
                continue;
            const double x = shapes.squareLongitude(k), y = shapes.squareLatitude(), h = shapes.half();
            QPolygonF polygon;
            // The corners are projected one at a time because latitude does not map linearly to
            // pixels. Scaling a square from its centre would misplace its upper and lower edges,
            // more so at low zooms.
            polygon << project(GeoPoint(y - h, x - h)) << project(GeoPoint(y - h, x + h))
                    << project(GeoPoint(y + h, x + h)) << project(GeoPoint(y + h, x - h));
            polygon.translate(expected.squareShift);
            painter.setBrush(*expected.squares[k]);
            painter.drawPolygon(polygon);
        }
        for (std::size_t k = 0; k < expected.lines.size(); ++k) {
            const auto& [width, colour] = expected.lines[k];
            // A width of 0 has to be skipped here, because QPen takes a width of 0 as a cosmetic
            // pen one pixel wide instead of no line.
            if (width <= 0)
                continue;
            painter.setPen(QPen(colour, width, Qt::SolidLine, expected.cap));
            painter.drawLine(project(GeoPoint(shapes.lineLatitude(int(k)), -shapes.lineEnd())),
                             project(GeoPoint(shapes.lineLatitude(int(k)), shapes.lineEnd())));
        }
        painter.setPen(Qt::NoPen);
        for (const auto& circle : expected.circles) {
            const QPointF c = project(shapes.point(circle.point));
            // The stroke is painted as a larger disc beneath the fill, which then leaves a ring of
            // the stroke's width visible. This holds for opaque fills, which are what the cases
            // use; a translucent fill would let the stroke colour through.
            if (circle.stroke > 0) {
                painter.setBrush(circle.strokeColour);
                painter.drawEllipse(c, circle.radius + circle.stroke, circle.radius + circle.stroke);
            }
            painter.setBrush(circle.colour);
            painter.drawEllipse(c, circle.radius, circle.radius);
        }
        for (const auto& icon : expected.icons) {
            // Icons are centred on their point, so a side of 16 reaches 8 pixels each way before
            // the shift. Where the centre falls between pixels the border is blended, and the
            // margin in differing() leaves such pixels out.
            const QPointF c = project(shapes.point(icon.point)) + expected.iconShift;
            painter.fillRect(QRectF(c.x() - icon.side / 2.0, c.y() - icon.side / 2.0, icon.side, icon.side),
                             icon.colour);
        }
        return image;
    }

    // Pixels that differ by more than the tolerance where the reference is uniform around them (edges
    // are left to each side's own antialiasing).
    // A margin of 0 compares every pixel, for two pictures of the same renderer.
    static int differing(const QImage& drawn, const QImage& expected, int tolerance = 3, int margin = 2) {
        // Counts pixels rather than channels, since the inner loop stops at the first channel out
        // of tolerance. With the default margin of 2 a pixel counts only if the 5 by 5 block
        // around it in the reference has a single colour. Both images need the same size, as the
        // loops run over the expected one.
        int count = 0;
        auto channels = [](QRgb p) { return std::array<int, 4>{qRed(p), qGreen(p), qBlue(p), qAlpha(p)}; };
        // Starting at the margin and stopping short of the far side keeps the neighbourhood
        // lookups below inside the image.
        for (int y = margin; y < expected.height() - margin; ++y) {
            for (int x = margin; x < expected.width() - margin; ++x) {
                const QRgb centre = expected.pixel(x, y);
                bool uniform = true;
                for (int dy = -margin; dy <= margin && uniform; ++dy)
                    for (int dx = -margin; dx <= margin && uniform; ++dx)
                        uniform = expected.pixel(x + dx, y + dy) == centre;
                if (!uniform)
                    continue;
                const auto a = channels(drawn.pixel(x, y)), b = channels(centre);
                // The default tolerance of 3 absorbs rounding, such as a half blend that ends as
                // 127 on one side and 128 on the other. Alpha is compared too, which the
                // translucent background colours depend on.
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

    // Draws one case and compares it with its reference. The name goes into the failure message
    // and the names of the saved pictures, so it should be unique within the whole suite, or a
    // later failure may overwrite an earlier picture.
    void expectPicture(const std::string& name, const std::string& layers, double zoom, const Expected& expected,
                       const std::string& extra = "") {
        const Shapes shapes(zoom);
        std::string failure;
        const auto drawn = draw(document(shapes, layers, extra), zoom, failure);
        // A failed ASSERT leaves just this helper, not the test that called it. The remaining
        // cases of a table are therefore still drawn and reported.
        ASSERT_TRUE(drawn) << name << ": " << failure;
        const QImage wanted = reference(shapes, expected);
        const int bad = differing(*drawn, wanted);
        // Both pictures are written out only on a mismatch, so that they can be laid side by side.
        if (bad > 0) {
            save(*drawn, "veldra_document_" + name + "_drawn");
            save(wanted, "veldra_document_" + name + "_expected");
        }
        EXPECT_EQ(bad, 0) << name << " at zoom " << zoom << ": " << layers;
    }

    void TearDown() override {
        // The session was built with the fixture's fbo, so it is released before the base class
        // takes down what it set up.
        session.reset();
        LayerFrameFixture::TearDown();
    }

    // Null until draw() or open() has run. It outlives the picture it made so that tests can still
    // project points and inspect the style's layers.
    std::unique_ptr<test::Session> session;
};

const std::string paper = R"({"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}})";

// One fill layer over the paper. Without a filter argument it takes the polygons alone, which
// keeps the lines and points of the shared source out of the layer. A filter passed in replaces
// that one completely and has to exclude them itself.
std::string fills(const std::string& paint, const std::string& filter = "") {
    return "[" + paper + R"(, {"id": "fills", "type": "fill", "source": "shapes", )" +
           (filter.empty() ? R"("filter": ["==", "$type", "Polygon"])" : R"("filter": )" + filter) + R"(, "paint": )" +
           paint + "}]";
}

struct FillCase {
    const char* name;
    const char* paint;
    double zoom;
    // One entry per square, S0 to S3, with no colour where the paper is expected to show.
    std::vector<std::optional<QColor>> squares;
};

// Every case paints the same four squares through one legacy function. Zoom functions give all
// squares one colour, property functions give each its own, and composite ones work out the
// property for the zoom stops on either side and then blend the two results by zoom.
TEST_F(StyleDocumentPictures, LegacyFunctionsColourTheFills) {
    // S3, which lacks "n", shows what happens without an input: the function's default if it has
    // one, otherwise black, the default of fill-color. A default on a pure zoom function has no
    // effect, as the zoom is never missing, so "zoom_default" stays red rather than lime.
    const QColor black = rgb(0, 0, 0), red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255);
    // Some numbers behind the table. The unsorted linear case at zoom 1 is a quarter of the way,
    // 255 / 4 = 64. With base 2 over inputs 0 to 2, n = 1 lies (2 - 1) / (4 - 1) along, giving 85.
    // The composite categorical at zoom 3 is three quarters from blue to lime, (0, 191, 64), and
    // the composite interval at zoom 2 of 8 is one quarter, (191, 0, 64). In "categorical_numbers"
    // the label 1.7 is cut to 1, so S1 matches it and S2 does not.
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
    // Each case loads a fresh document, so nothing carries over from one function to the next.
    for (const FillCase& c : cases) {
        Expected expected;
        expected.squares = c.squares;
        expectPicture(c.name, fills(c.paint), c.zoom, expected);
    }
}

// One line layer over the paper, limited to line strings; without the filter the outlines of the
// squares would be stroked as well.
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
    // Width in pixels and colour for the upper line (w = 2, kind "a") and then the lower one (w =
    // 6, kind "b").
    std::vector<std::pair<double, QColor>> lines;
};

// Widths are checked through the pixels they cover. The reference strokes the same projected line
// with a pen of the expected width, so a width wrong by more than the skipped edge pixels shows up
// as differing rows.
TEST_F(StyleDocumentPictures, LegacyFunctionsSetLineWidths) {
    const QColor black = rgb(0, 0, 0), red = rgb(255, 0, 0);
    // Worked values: "width_property" maps 0..6 to 0..12, so w = 2 gives 4 and w = 6 gives 12.
    // "width_composite" at zoom 1 is halfway between its zoom stops: w = 2 gives 2 and 4, hence 3,
    // and w = 6 gives 6 and 12, hence 9. An opacity of 0.5 turns black into 128 over white.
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
    // Chooses the form of the wrapper that the test puts around the filter. Legacy members and
    // expression members are not mixed within one filter, so an expression needs an expression
    // wrapper.
    bool expression = false;
};

// Shows which squares each filter lets through. S3 has no "n": ordered comparisons reject it,
// while the negated forms accept a feature whose property is missing. Types are strict as well, so
// the string "yes" of S2 equals neither true nor false.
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
        // Entries that are not shown keep their empty value, so a square that passes wrongly is as
        // visible as one that is missing.
        for (int k = 0; k < 4; ++k)
            if (c.shown[k])
                expected.squares[k] = rgb(0, 0, 0);
        // Lines and points pass some filters; a polygon filter keeps them out of the picture.
        const std::string filter = std::string(c.expression ? R"(["all", ["==", ["geometry-type"], "Polygon"], )"
                                                            : R"(["all", ["==", "$type", "Polygon"], )") +
                                   c.filter + "]";
        // The case's position in the table serves as its name. The subtraction works because c is
        // a reference into the vector; a copy would have an unrelated address.
        expectPicture(std::string("filter_") + std::to_string(&c - cases.data()),
                      fills(R"({"fill-color": "#000000"})", filter), 1, expected);
    }
    // A legacy "within" member is an expression; it holds for points and lines only.
    Expected expected;
    // At zoom 1 the first point is at longitude -22.5 and latitude -31.5, inside the ring that
    // spans -89 to 0 and -80 to 80. The second is at longitude 22.5, outside it, so a single dot
    // is expected.
    expected.circles = {{0, 6, rgb(0, 0, 0)}};
    expectPicture("filter_within", "[" + paper + R"(, {"id": "dots", "type": "circle", "source": "shapes",
                    "filter": ["all", ["==", "$type", "Point"], ["within", {"type": "Polygon",
                               "coordinates": [[[-89, -80], [0, -80], [0, 80], [-89, 80], [-89, -80]]]}]],
                    "paint": {"circle-radius": 6, "circle-color": "#000000"}}])",
                  1, expected);
}

// One symbol layer for the two points. Layout and paint are raw JSON objects, and the layer names
// no source of images because draw() adds them to the style.
std::string symbols(const std::string& layout, const std::string& paint = "{}") {
    return "[" + paper + R"(, {"id": "marks", "type": "symbol", "source": "shapes", "filter": ["==", "$type", "Point"],
        "layout": )" +
           layout + R"(, "paint": )" + paint + "}]";
}

struct IconCase {
    const char* name;
    const char* layout;
    // The icons expected at the points, with their side in pixels as drawn.
    std::vector<Expected::Icon> icons;
};

// The first point carries the icon name "red" and the second "blue". A token that is replaced per
// feature therefore gives two different squares, while a constant gives two alike.
TEST_F(StyleDocumentPictures, TokensAndFunctionsNameTheIcons) {
    // Named by colour and point: red0 is the red image at point 0. Sides are those given to the
    // images in draw().
    const Expected::Icon red0{0, 16, rgb(255, 0, 0)}, blue0{0, 10, rgb(0, 0, 255)};
    const Expected::Icon red1{1, 16, rgb(255, 0, 0)}, blue1{1, 10, rgb(0, 0, 255)};
    // An icon name cannot be interpolated, so a zoom function over names holds the output of the
    // last stop reached. At zoom 1 the stops 0 and 5 give the token, and a stop placed exactly at
    // 1 is already in force. In "icon_categorical" the label "red" yields the blue image, and
    // "blue", which has no stop, falls to the default red.
    const std::vector<IconCase> cases = {
        {"icon_token", R"({"icon-image": "{icon}"})", {red0, blue1}},
        {"icon_constant", R"({"icon-image": "blue"})", {blue0, blue1}},
        // A missing property stands for the empty text.
        {"icon_token_missing", R"({"icon-image": "bl{missing}ue"})", {blue0, blue1}},
        {"icon_zoom_function_tokens", R"({"icon-image": {"stops": [[0, "{icon}"], [5, "blue"]]}})", {red0, blue1}},
        {"icon_zoom_function_later",
         R"({"icon-image": {"stops": [[0, "blue"], [1, "{icon}"], [5, "blue"]]}})",
         {red0, blue1}},
        {"icon_categorical",
         R"({"icon-image": {"property": "icon", "type": "categorical", "stops": [["red", "blue"]], "default": "red"}})",
         {blue0, red1}},
        {"icon_identity", R"({"icon-image": {"property": "icon", "type": "identity"}})", {red0, blue1}},
        {"icon_expression", R"({"icon-image": ["get", "icon"]})", {red0, blue1}},
        {"icon_size_function",
         R"({"icon-image": "{icon}", "icon-size": {"stops": [[0, 2], [2, 2]]}})",
         {{0, 32, rgb(255, 0, 0)}, {1, 20, rgb(0, 0, 255)}}},
    };
    for (const IconCase& c : cases) {
        Expected expected;
        expected.icons = c.icons;
        expectPicture(c.name, symbols(c.layout), 1, expected);
    }
}

// Sizes of zoom functions follow the zoom drawn, between the tiles' integer zooms too.
TEST_F(StyleDocumentPictures, IconSizesFollowTheirZoomFunctions) {
    struct Case {
        const char* name;
        const char* size;
        double zoom;
        // Side in pixels expected at both points, where the red image of 16 pixels is drawn.
        int red;
    };
    // The side is 16 times the size at the zoom drawn. The linear stops give 2.5 at zoom 2.5, so
    // 40 pixels; holding the value of zoom 2 would give 32. The base case is 1 + 3 * 3 / 15 = 1.6,
    // or 25.6 pixels, rounded to 26, with the difference falling in the skipped edge. A default
    // does not displace the zoom's value.
    const std::vector<Case> cases = {
        {"size_linear", R"({"stops": [[1, 1], [3, 3]]})", 2, 32},
        {"size_linear_between", R"({"stops": [[1, 1], [3, 3]]})", 2.5, 40},
        // 1 + 3 (2^2 - 1) / (2^4 - 1).
        {"size_base", R"({"base": 2, "stops": [[0, 1], [4, 4]]})", 2, 26},
        {"size_interval", R"({"type": "interval", "stops": [[0, 1], [2, 2]]})", 2.5, 32},
        {"size_default", R"({"stops": [[1, 1], [3, 3]], "default": 1})", 2, 32},
        {"size_default_between", R"({"stops": [[1, 1], [3, 3]], "default": 1})", 2.5, 40},
        {"size_expression", R"(["interpolate", ["linear"], ["zoom"], 1, 1, 3, 3])", 2.5, 40},
    };
    for (const Case& c : cases) {
        Expected expected;
        expected.icons = {{0, c.red, rgb(255, 0, 0)}, {1, c.red, rgb(255, 0, 0)}};
        // Overlap is allowed so that collision handling cannot hide an icon as the sizes grow.
        expectPicture(
            c.name,
            symbols(std::string(R"({"icon-image": "red", "icon-allow-overlap": true, "icon-size": )") + c.size + "}"),
            c.zoom, expected);
    }
}

// Text is compared with a second picture by the same renderer, because QPainter would rasterise
// the glyphs differently. Each legacy form is set against the expression it should be equal to.
TEST_F(StyleDocumentPictures, TextFieldTokensDrawAsTheirExpressions) {
    const Shapes shapes(1);
    std::string failure;
    // Each call replaces the session, so the pictures are kept as images and not read back from it
    // later. All calls share one failure string, which is printed right after the call that may
    // have filled it.
    auto picture = [&](const std::string& layout, const std::string& paint = R"({"text-color": "#000000"})") {
        return draw(document(shapes, symbols(layout, paint)), 1, failure);
    };
    const std::string font = R"("text-font": ["DejaVu Sans Book"], "text-size": 16)";
    // The baseline for cases without a reference of their own: the name of each point, in black.
    const auto expression = picture(R"({"text-field": ["get", "name"], )" + font + "}");
    ASSERT_TRUE(expression) << failure;
    // Something was written: the first point's name is not empty.
    int inked = 0;
    for (int y = 0; y < expression->height(); ++y)
        for (int x = 0; x < expression->width(); ++x)
            inked += qRed(expression->pixel(x, y)) < 128;
    // Guards the comparisons that follow. If no glyphs were drawn at all, two blank pictures would
    // agree and the matching cases would pass without testing anything.
    EXPECT_GT(inked, 20);

    struct Case {
        const char* name;
        std::string layout;
        // Whether the two pictures should be identical. Cases with false show that the comparison
        // does notice a different text or colour.
        bool same;
        // Layout of the picture to compare with; when empty, the baseline is used and
        // referencePaint is ignored.
        std::string reference = "";
        std::string paint = R"({"text-color": "#000000"})";
        std::string referencePaint = R"({"text-color": "#000000"})";
    };
    const std::string red = R"({"text-color": "#ff0000"})";
    // Writes the sizes 4 and 8 as text, the reference for fields that name a numeric property.
    const std::string numbers = R"({"text-field": ["to-string", ["get", "size"]], )" + font + "}";
    // "token_without_braces" writes the literal word "name" at both points and so has to differ
    // from the baseline. In "transform_function" the name "Hi" becomes "HI", matching the upcase
    // expression. The interval in "colour_function" has its one stop at 0, below both sizes, so
    // all text turns red.
    const std::vector<Case> cases = {
        {"token", R"({"text-field": "{name}", )" + font + "}", true},
        {"zoom_function_token", R"({"text-field": {"stops": [[0, "{name}"], [4, "x"]]}, )" + font + "}", true},
        {"identity", R"({"text-field": {"property": "name", "type": "identity"}, )" + font + "}", true},
        {"token_without_braces", R"({"text-field": "name", )" + font + "}", false},
        {"token_of_a_number", R"({"text-field": "{size}", )" + font + "}", true, numbers},
        {"identity_of_a_number", R"({"text-field": {"property": "size", "type": "identity"}, )" + font + "}", true,
         numbers},
        {"categorical_of_a_number",
         R"({"text-field": {"property": "size", "type": "categorical", "stops": [[4, "4"], [8, "8"]]}, )" + font + "}",
         true, numbers},
        {"transform_function",
         R"({"text-field": "{name}", "text-transform": {"stops": [[0, "uppercase"]]}, )" + font + "}", true,
         R"({"text-field": ["upcase", ["get", "name"]], )" + font + "}"},
        {"format_colour", R"({"text-field": ["format", ["get", "name"], {"text-color": "#ff0000"}], )" + font + "}",
         true, R"({"text-field": ["get", "name"], )" + font + "}", R"({"text-color": "#000000"})", red},
        {"colour_function", R"({"text-field": "{name}", )" + font + "}", true,
         R"({"text-field": ["get", "name"], )" + font + "}",
         R"({"text-color": {"property": "size", "type": "interval", "stops": [[0, "#ff0000"]]}})", red},
        {"colour_differs", R"({"text-field": "{name}", )" + font + "}", false,
         R"({"text-field": ["get", "name"], )" + font + "}", R"({"text-color": "#000000"})", red},
    };
    for (const Case& c : cases) {
        const auto drawn = picture(c.layout, c.paint);
        ASSERT_TRUE(drawn) << c.name << ": " << failure;
        // The reference is drawn after the case itself, which is harmless because the first
        // picture is already held as an image.
        const auto reference = c.reference.empty() ? expression : picture(c.reference, c.referencePaint);
        ASSERT_TRUE(reference) << c.name << ": " << failure;
        // Zero tolerance and zero margin demand equality in every pixel, glyph edges included.
        // That is reasonable here since both pictures come from the same renderer at the same
        // camera.
        const int bad = differing(*drawn, *reference, 0, 0);
        // Saves the pictures for either kind of surprise: a difference where none was expected, or
        // none where one was.
        if ((bad == 0) != c.same) {
            save(*drawn, std::string("veldra_document_text_") + c.name);
            save(*reference, std::string("veldra_document_text_") + c.name + "_reference");
        }
        EXPECT_EQ(bad == 0, c.same) << c.name << ": " << bad << " pixels differ";
    }
}

// Each colour fills the whole view as the background, which gives a large uniform area to compare.
TEST_F(StyleDocumentPictures, ColoursInEveryCssForm) {
    struct Case {
        const char* colour;
        QColor expected;
    };
    // Out of range channels are clamped and fractions cut off: rgb(300, -5, 12.9) gives 255, 0 and
    // 12. Negative hues wrap, so -120 equals 240, blue. For hsl(30, 100%, 25%) the channels are
    // 0.5, 0.25 and 0, or 128, 64 and 0. Short hex digits are doubled, f80 to ff8800. In "#12zz56"
    // reading stops at the z, and the 12 hex read so far, 18, lands in the lowest channel, blue.
    const std::vector<Case> cases = {
        {"hsl(120, 100%, 50%)", rgb(0, 255, 0)},
        {"hsl(30,100%,25%)", rgb(128, 64, 0)},
        {"hsl(-120, 100%, 50%)", rgb(0, 0, 255)},
        {"hsla(240, 100%, 50%, 0.5)", rgb(0, 0, 255, 128)},
        {"rgba(100%, 0%, 0%, 0.5)", rgb(255, 0, 0, 128)},
        {"rgba(0, 0, 255, 50%)", rgb(0, 0, 255, 128)},
        {"rgb(100%, 50%, 0%)", rgb(255, 128, 0)},
        {"rgb(300, -5, 12.9)", rgb(255, 0, 12)},
        {"rgba(10, 20, 30, 2)", rgb(10, 20, 30)},
        {"orange", rgb(255, 165, 0)},
        {"R e D", rgb(255, 0, 0)},
        {"transparent", rgb(0, 0, 0, 0)},
        {"#f80", rgb(255, 136, 0)},
        {"#ABCDEF", rgb(171, 205, 239)},
        {"#12zz56", rgb(0, 0, 18)},
    };
    for (const Case& c : cases) {
        Expected expected;
        expected.background = c.expected;
        // The document holds this one layer with no paper beneath, so the alpha of a translucent
        // colour reaches the frame and is compared rather than blended into white.
        expectPicture(std::string("colour_") + std::to_string(&c - cases.data()),
                      R"([{"id": "paper", "type": "background", "paint": {"background-color": ")" +
                          std::string(c.colour) + R"("}}])",
                      1, expected);
    }
}

// The bad colour sits in a background layer above the black squares. Had the parser accepted it in
// some form, that layer would cover the squares; the picture shows that it was dropped and the
// layers before it stayed.
TEST_F(StyleDocumentPictures, ColoursThatAreNoCssColourDropTheirLayer) {
    // Alpha digits are no hexadecimal form of the colour parser, nor are CSS level 4 names.
    for (const char* colour : {"#f808", "#ff880080", "rebeccapurple", "rgb(1,2)", "hsl(1,2,3)x", "#12345"}) {
        // A new capture per colour, opened before the document is loaded. The same message is
        // expected each time, so a shared capture would let the warning of one colour satisfy the
        // next.
        test::LogCapture log;
        Expected expected;
        expected.squares = {rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)};
        expectPicture(std::string("bad_colour_") + colour,
                      "[" + paper +
                          R"(, {"id": "fills", "type": "fill", "source": "shapes", "filter": ["==", "$type", "Polygon"],
                              "paint": {"fill-color": "#000000"}},
                       {"id": "top", "type": "background", "paint": {"background-color": ")" +
                          colour + R"("}}])",
                      1, expected);
        EXPECT_TRUE(log.waitFor("[ParseStyle]: value must be a valid color", "WARNING")) << colour << "\n"
                                                                                         << log.text();
    }
}

TEST_F(StyleDocumentPictures, ArraysEnumsAndImagesFromFunctions) {
    const QColor black = rgb(0, 0, 0);
    // The cap switches at zoom 2, and the cases below draw this same document on both sides of the
    // switch.
    const std::string capFunction =
        "[" + paper + R"(, {"id": "lines", "type": "line", "source": "shapes", "filter": ["==", "$type", "LineString"],
          "layout": {"line-cap": {"stops": [[0, "butt"], [2, "square"]]}},
          "paint": {"line-color": "#000000", "line-width": 10}}])";
    struct Case {
        const char* name;
        std::string layers;
        double zoom;
        // Fills in what the case expects. The functions refer to locals of the test, which is fine
        // as long as they run within it.
        std::function<void(Expected&)> expect;
    };
    const std::vector<Case> cases = {
        {"translate_constant", fills(R"({"fill-color": "#000000", "fill-translate": [10, 5]})"), 1,
         [&](Expected& e) {
             e.squares = {black, black, black, black};
             e.squareShift = {10, 5};
         }},
        {"translate_zoom_function",
         fills(R"({"fill-color": "#000000", "fill-translate": {"stops": [[0, [0, 0]], [2, [20, -10]]]}})"), 1,
         [&](Expected& e) {
             // Zoom 1 is halfway between the stops 0 and 2, so [0, 0] and [20, -10] give [10, -5].
             // Negative y moves the squares up.
             e.squares = {black, black, black, black};
             e.squareShift = {10, -5};
         }},
        {"translate_interval_viewport",
         fills(R"({"fill-color": "#000000", "fill-translate-anchor": {"stops": [[0, "map"], [2, "viewport"]]},
                   "fill-translate": {"type": "interval", "stops": [[0, [0, 0]], [1, [-8, 6]]]}})"),
         1,
         [&](Expected& e) {
             // The interval stop at 1 is in force at zoom 1. The anchor still has its value from
             // stop 0, "map", and as the camera is not rotated both anchors would move the squares
             // alike.
             e.squares = {black, black, black, black};
             e.squareShift = {-8, 6};
         }},
        {"cap_butt", lines(R"({"line-color": "#000000", "line-width": 10})"), 1,
         [&](Expected& e) {
             e.lines = {{10, black}, {10, black}};
         }},
        {"cap_function_square", capFunction, 2,
         [&](Expected& e) {
             e.lines = {{10, black}, {10, black}};
             // Square caps lengthen a line by half its width, so these reach 5 pixels further at
             // each end than the butt ones.
             e.cap = Qt::SquareCap;
         }},
        {"cap_function_below", capFunction, 1,
         [&](Expected& e) {
             // Zoom 1 lies under the stop at 2, so the butt cap of stop 0 holds and the lines end
             // exactly at their end points.
             e.lines = {{10, black}, {10, black}};
         }},
        {"icon_offset_function",
         symbols(R"({"icon-image": "red", "icon-offset": {"stops": [[0, [6, -4]], [4, [6, -4]]]}})"), 1,
         [&](Expected& e) {
             // An equal value at both stops makes the offset independent of the zoom while still
             // passing through the function.
             e.icons = {{0, 16, rgb(255, 0, 0)}, {1, 16, rgb(255, 0, 0)}};
             e.iconShift = {6, -4};
         }},
        {"icon_image_expression", symbols(R"({"icon-image": ["image", "blue"]})"), 1,
         [&](Expected& e) {
             e.icons = {{0, 10, rgb(0, 0, 255)}, {1, 10, rgb(0, 0, 255)}};
         }},
        {"icon_image_coalesce",
         symbols(R"({"icon-image": ["coalesce", ["image", "none"], ["image", "{icon}"], ["image", "red"]]})"), 1,
         [&](Expected& e) {
             // Tokens are not replaced inside an expression, so "{icon}" is looked up as a literal
             // name. No image is called that or "none", which leaves "red" for both points; a
             // replaced token would have given blue at the second.
             e.icons = {{0, 16, rgb(255, 0, 0)}, {1, 16, rgb(255, 0, 0)}};
         }},
    };
    for (const Case& c : cases) {
        Expected expected;
        c.expect(expected);
        expectPicture(c.name, c.layers, c.zoom, expected);
    }
}

// One document gathers many separate flaws and is judged three ways: by the picture of the good
// layers, by the warnings logged and by the ids left in the style. The last check matters because
// a flawed layer could stay in the style without drawing anything.
TEST_F(StyleDocumentPictures, FlawedDocumentsDrawWhatTheirGoodPartsSay) {
    // Most of the bad layers come after "fills" and carry colours or widths that would be visible
    // on top if they were accepted. The second "fills" is blue for this reason, while the first
    // one keeps the id. "nowhere" has valid members and stays in the style, yet has no source to
    // draw from.
    const std::string layers = "[" + paper + R"(, 5, {"type": "fill", "source": "shapes"}, {"id": 7, "type": "fill"},
      {"id": "fills", "type": "fill", "source": "shapes", "filter": ["==", "$type", "Polygon"],
       "paint": {"fill-color": "#000000"}},
      {"id": "fills", "type": "fill", "source": "shapes", "paint": {"fill-color": "#0000ff"}},
      {"id": "sky2", "type": "sky2"},
      {"id": "notype", "source": "shapes"},
      {"id": "typo", "type": "fill", "source": "shapes", "paint": {"fill-colour": "#0000ff"}},
      {"id": "layouttypo", "type": "symbol", "source": "shapes", "layout": {"text-fnot": ["x"], "icon-image": "blue"}},
      {"id": "wordy", "type": "line", "source": "shapes", "paint": {"line-width": "2"}},
      {"id": "nan", "type": "line", "source": "shapes", "paint": {"line-opacity": "NaN"}},
      {"id": "badlayout", "type": "line", "source": "shapes", "layout": []},
      {"id": "badpaint", "type": "line", "source": "shapes", "paint": []},
      {"id": "badzoom", "type": "line", "source": "shapes", "minzoom": "3"},
      {"id": "badfilter", "type": "line", "source": "shapes", "filter": ["==", 5, 5]},
      {"id": "nowhere", "type": "fill", "source": "nowhere", "paint": {"fill-color": "#0000ff"}},
      {"id": "hidden", "type": "fill", "source": "shapes", "layout": {"visibility": "none"},
       "paint": {"fill-color": "#0000ff"}},
      {"id": "reds", "ref": "fills", "filter": ["==", "kind", "a"], "layout": {"visibility": "none"},
       "paint": {"fill-color": "#ff0000"}},
      {"id": "lostlayer", "type": "fill", "source": "shapes", "source-layer": "nothing here",
       "filter": ["in", "kind", "c", "d"], "paint": {"fill-color": "#00ff00"}},
      {"id": "loop1", "ref": "loop2"}, {"id": "loop2", "ref": "loop1"},
      {"id": "badref", "ref": 3}, {"id": "lostref", "ref": "ghost"},
      {"id": "lines", "type": "line", "source": "shapes", "filter": ["==", "$type", "LineString"],
       "paint": {"line-color": "#000000", "line-width": 6, "line-opacity": 1e300}},
      {"id": "carrier", "type": "fill", "source": "picture", "paint": {"fill-color": "#0000ff"}}])";
    // Root members that are wrong in type or range, such as a centre at latitude 95. The camera is
    // set by the test, so none of them can move the picture.
    const std::string extra = R"("sprite": {"id": "a", "url": "u"}, "center": [10, 95],
        "transition": {"duration": "x"}, "light": 5, "zoom": "3", "comment": [1, 2])";
    const std::string sources = R"("bad": {"type": "nope"}, "bad2": 5, "picture": {"type": "raster", "tiles": []})";
    const Shapes shapes(1);
    // Version 7 brings a warning, but the document is loaded all the same.
    const std::string text = document(shapes, layers, extra, "7", sources);
    // Has to exist before draw(), since the warnings are logged while the document loads.
    test::LogCapture log;
    std::string failure;
    const auto drawn = draw(text, 1, failure);
    ASSERT_TRUE(drawn) << failure;
    Expected expected;
    // The referring layer takes the filter and layout of the one it refers to; a GeoJSON source has one
    // layer whatever the source-layer says.
    expected.squares = {rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 255, 0)};
    // The opacity of 1e300 is expected to count as full opacity: the lines are solid black.
    expected.lines = {{6, rgb(0, 0, 0)}, {6, rgb(0, 0, 0)}};
    // Built here by hand instead of through expectPicture(), because the test needs its own
    // sources and version and goes on to examine the session.
    const QImage wanted = reference(shapes, expected);
    const int bad = differing(*drawn, wanted);
    if (bad > 0) {
        save(*drawn, "veldra_document_flawed_drawn");
        save(wanted, "veldra_document_flawed_expected");
    }
    EXPECT_EQ(bad, 0);

    for (const char* warning : {
             "current renderer implementation only supports style spec version 8; using an outdated style will cause "
             "rendering errors",
             "sprite must be an object or string",
             "center coordinate must be a longitude, latitude pair",
             "duration must be a number",
             "light must be an object",
             "layer must be an object",
             "layer must have an id",
             "layer id must be a string",
             "duplicate layer id fills",
             "Unsupported layer type! Null factory for type: sky2",
             "layer must have a type",
             "layer doesn't support this property",
             "value must be a number",
             "layout must be an object",
             "paint must be an object",
             "filter property must be a string",
             "layer reference of 'loop1' is circular",
             "layer reference of 'loop2' is circular",
             "layer ref of 'badref' must be a string",
             "layer 'lostref' references unknown layer ghost",
             "invalid source type",
             "source must be an object",
             "Layer 'carrier' is not compatible with source 'picture'; skipped",
         }) {
        EXPECT_TRUE(log.waitFor(std::string("[ParseStyle]: ") + warning, "WARNING", 500)) << warning;
    }
    // Joins the ids in the order of the style's layers, which also checks that dropping flawed
    // layers did not reorder the rest. Each id is followed by a space, hence the one at the end of
    // the expected text.
    const auto ids = [&] {
        std::string out;
        for (const auto* layer : session->style().getLayers())
            out += layer->getID() + " ";
        return out;
    }();
    // The map adds its annotations on top.
    EXPECT_EQ(ids, "paper fills nowhere hidden reds lostlayer lines org.veldra.annotations.points ");
}

// Puts one flawed property per layer into a single document, followed by one good layer. That
// shows in one load that each flaw removes its own layer and that parsing goes on to the end.
TEST_F(StyleDocumentPictures, FlawedFunctionsDropTheirLayerAndSayWhy) {
    struct Case {
        const char* type;
        // Either "paint" or "layout", the member of the layer that holds the property.
        const char* group;
        const char* property;
        const char* value;
        const char* message;
    };
    // Several entries share a message, for example the three with "unsupported function type", so
    // the log alone cannot show that each of them was refused. The list of ids at the end of the
    // test does.
    const std::vector<Case> cases = {
        {"fill", "paint", "fill-color", R"({"type": "categorical", "stops": [[0, "red"]]})",
         "unsupported function type"},
        {"fill", "paint", "fill-color", R"({"type": "identity"})", "unsupported function type"},
        {"fill", "paint", "fill-color", R"({"property": "n", "type": "Exponential", "stops": [[0, "red"]]})",
         "unsupported function type"},
        {"fill", "paint", "fill-color", R"({"property": 5, "stops": [[0, "red"]]})",
         "function property must be a string"},
        {"fill", "paint", "fill-color", R"({"property": "n"})", "function value must specify stops"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": {}})", "function stops must be an array"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": []})", "function must have at least one stop"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [0]})", "function stop must be an array"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[0, "red", 1]]})",
         "function stop must have two elements"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[0, "red"]], "base": "x"})",
         "function base must be a number"},
        {"fill", "paint", "fill-color", R"({"stops": [[0, "red"]], "default": "nocolour"})",
         // Qt's warning stream escapes the quotes around the member's name.
         R"(wrong type for \"default\": value must be a valid color)"},
        {"fill", "paint", "fill-color", R"({"stops": [[0, "nocolour"]]})", "value must be a valid color"},
        {"fill", "paint", "fill-opacity", R"({"stops": [["0", 1]]})", "value must be a number"},
        {"fill", "paint", "fill-translate", R"({"stops": [[0, [1]]]})", "value must be an array of length 2"},
        {"line", "paint", "line-dasharray", R"({"stops": [[0, [1, "a"]]]})", "value must be an array of numbers"},
        {"fill", "paint", "fill-color",
         R"({"property": "kind", "type": "categorical", "stops": [["a", "red"], [1, "blue"]]})",
         "value must be a string"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[{"value": 1}, "red"]]})",
         "stop input must specify zoom"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[{"zoom": 1}, "red"]]})",
         "stop must specify value"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[{"zoom": 1, "value": null}, "red"]]})",
         "stop domain value must be a number, string, or boolean"},
        {"fill", "paint", "fill-color", R"({"property": "n", "stops": [[{"zoom": 1, "value": 1}, "red"], [2, "red"]]})",
         "stop input must be an object"},
        {"fill", "paint", "fill-antialias", R"({"property": "flag", "type": "identity"})",
         "data expressions not supported"},
        {"fill", "layout", "visibility", R"({"stops": [[0, "none"]]})", "value must be a string"},
        {"heatmap", "paint", "heatmap-color", R"({"stops": [[0, "red"], [1, "blue"]]})",
         "color ramp must be an expression"},
    };
    std::string layers = "[" + paper;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The ids f0, f1 and so on follow the table, so an unexpected id in the final check leads
        // straight to its case.
        layers += std::string(R"(, {"id": "f)") + std::to_string(i) + R"(", "type": ")" + c.type +
                  R"(", "source": "shapes", ")" + c.group + R"(": {")" + c.property + R"(": )" + c.value + "}}";
    }
    // The layer that has to survive. S1 with n = 1 matches the stop and turns blue; the others,
    // including S3 without "n", take the black default.
    layers += R"(, {"id": "fills", "type": "fill", "source": "shapes", "filter": ["==", "$type", "Polygon"],
                    "paint": {"fill-color": {"property": "n", "type": "categorical", "stops": [[1, "#0000ff"]],
                                             "default": "#000000"}}}])";
    const Shapes shapes(1);
    // Opened before the draw so that it sees the warnings of the load. One capture serves all the
    // cases, as they share the document.
    test::LogCapture log;
    std::string failure;
    const auto drawn = draw(document(shapes, layers), 1, failure);
    ASSERT_TRUE(drawn) << failure;
    Expected expected;
    expected.squares = {rgb(0, 0, 0), rgb(0, 0, 255), rgb(0, 0, 0), rgb(0, 0, 0)};
    EXPECT_EQ(differing(*drawn, reference(shapes, expected)), 0);
    for (const Case& c : cases) {
        EXPECT_TRUE(log.waitFor(std::string("[ParseStyle]: ") + c.message, "WARNING", 500))
            << c.property << " " << c.value << ": " << c.message;
    }
    std::string ids;
    for (const auto* layer : session->style().getLayers())
        ids += layer->getID() + " ";
    // The base layer, the good layer and the map's own annotations are all that may remain; an f
    // followed by a number here is a flawed layer that got through.
    EXPECT_EQ(ids, "paper fills org.veldra.annotations.points ");
}

// The points carry the sizes 4 and 8, used as radii and as inputs for the stroke colour.
TEST_F(StyleDocumentPictures, LegacyFunctionsSizeAndColourTheCircles) {
    const QColor red = rgb(255, 0, 0), blue = rgb(0, 0, 255), black = rgb(0, 0, 0);
    struct Case {
        const char* name;
        const char* paint;
        double zoom;
        std::vector<Expected::Circle> circles;
    };
    // "radius_composite" at zoom 1.5 is three quarters of the way between its zoom stops: size 4
    // gives 4 and 8, hence 7, and size 8 gives 8 and 16, hence 14. In "stroke_functions" the width
    // at zoom 1 is 3, size 4 is below the stop at 6 and stays red, and size 8 is past it and turns
    // blue.
    const std::vector<Case> cases = {
        // 2 + 15 (2^2 - 1) / (2^4 - 1).
        {"radius_zoom_base",
         R"({"circle-color": "#000000", "circle-radius": {"base": 2, "stops": [[0, 2], [4, 17]]}})",
         2,
         {{0, 5, black}, {1, 5, black}}},
        {"radius_identity",
         R"({"circle-color": "#000000", "circle-radius": {"property": "size", "type": "identity"}})",
         1,
         {{0, 4, black}, {1, 8, black}}},
        {"radius_composite",
         R"({"circle-color": "#000000", "circle-radius": {"property": "size", "stops": [[{"zoom": 0, "value": 0}, 0],
              [{"zoom": 0, "value": 8}, 8], [{"zoom": 2, "value": 0}, 0], [{"zoom": 2, "value": 8}, 16]]}})",
         1.5,
         {{0, 7, black}, {1, 14, black}}},
        {"colour_categorical",
         R"({"circle-radius": 6, "circle-color": {"property": "icon", "type": "categorical",
              "stops": [["red", "#ff0000"], ["blue", "#0000ff"]]}})",
         1,
         {{0, 6, red}, {1, 6, blue}}},
        {"stroke_functions",
         R"({"circle-radius": 5, "circle-color": "#000000", "circle-stroke-width": {"stops": [[0, 0], [2, 6]]},
              "circle-stroke-color": {"property": "size", "type": "interval", "stops": [[0, "#ff0000"], [6, "#0000ff"]]}})",
         1,
         {{0, 5, black, 3, red}, {1, 5, black, 3, blue}}},
    };
    for (const Case& c : cases) {
        Expected expected;
        expected.circles = c.circles;
        expectPicture(c.name,
                      "[" + paper +
                          R"(, {"id": "dots", "type": "circle", "source": "shapes", "filter": ["==", "$type", "Point"],
                            "paint": )" +
                          c.paint + "}]",
                      c.zoom, expected);
    }
}

// The lower bound belongs to the range and the upper one does not: a layer with minzoom 1.5 shows
// at 1.5, one with maxzoom 2 is gone at 2. Fractional bounds count as they are, without rounding
// to whole zooms, and a minimum above the maximum leaves nothing to show.
TEST_F(StyleDocumentPictures, LayerZoomRangesHideTheLayerOutsideThem) {
    struct Case {
        const char* range;
        double zoom;
        bool shown;
    };
    const std::vector<Case> cases = {
        {R"("minzoom": 1.5)", 1.49, false},
        {R"("minzoom": 1.5)", 1.5, true},
        {R"("maxzoom": 2)", 1.99, true},
        {R"("maxzoom": 2)", 2, false},
        {R"("maxzoom": 1.5)", 1.2, true},
        {R"("maxzoom": 1.5)", 1.6, false},
        {R"("minzoom": 3, "maxzoom": 1)", 2, false},
    };
    for (const Case& c : cases) {
        Expected expected;
        // A hidden layer leaves the expected squares empty, so the reference is plain paper.
        if (c.shown)
            expected.squares = {rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)};
        expectPicture(std::string("zoom_range_") + std::to_string(&c - cases.data()),
                      "[" + paper + R"(, {"id": "fills", "type": "fill", "source": "shapes", )" + c.range +
                          R"(, "filter": ["==", "$type", "Polygon"], "paint": {"fill-color": "#000000"}}])",
                      c.zoom, expected);
    }
}

// The transition ease: y of the cubic Bezier through (0, 0), (0, 0), (0.25, 1), (1, 1) where its x is t.
double eased(double t) {
    // The term of the first control point is left out since its x is 0. What remains is 0.75 u^2 +
    // 0.25 u^3, which rises throughout 0 to 1, so the bisection below finds a single u.
    auto x = [](double u) { return 3 * (1 - u) * u * u * 0.25 + u * u * u; };
    auto y = [](double u) { return 3 * (1 - u) * (1 - u) * u * 0 + 3 * (1 - u) * u * u + u * u * u; };
    double lo = 0, hi = 1;
    // Sixty halvings narrow the interval to about the precision of a double. For t = 0.5 it ends
    // at u = 0.732, where y is 0.823: halfway through its time a transition has covered over four
    // fifths of the change.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (x(mid) < t ? lo : hi) = mid;
    }
    return y((lo + hi) / 2);
}

// Runs a continuous map whose frames take their time from the test. The order is open(), then
// set(), then frameAt() with times that do not go back. A transition begins with the first frame
// drawn after the change, not with the change itself, so the tests draw a frame first and count
// from its time.
class StyleDocumentTransitions : public StyleDocumentPictures {
protected:
    // Clock values are in nanoseconds, as the constant for a millisecond shows. Test times are
    // written as this base plus a number of milliseconds.
    static constexpr std::int64_t start = 1'000'000'000'000'000;
    static constexpr std::int64_t ms = 1'000'000;

    // A continuous map over the document whose frames are drawn at the test's time points.
    void open(const std::string& json) {
        // The zoom is fixed at 1, so a caller that builds shapes for its document should use
        // Shapes(1).
        session = std::make_unique<test::Session>(MapMode::Continuous, cameraAt(1), fbo);
        session->style().loadJSON(json);
        // Placement fades run on the frames' clock: the map settles on the real one, then the test's takes
        // over, far ahead of it.
        ASSERT_TRUE(session->settle()) << "the map never settled";
        // Set only after the map has settled. From here on time stands still between frames and
        // moves when frameAt() sets it.
        session->frontend->clock = start;
    }

    void set(const std::string& layer, const std::string& name, const std::string& json) {
        style::Layer* target = session->style().getLayer(layer);
        // Stops before the null pointer is used if the id is not in the style, for instance
        // because its layer was dropped on loading.
        ASSERT_NE(target, nullptr) << layer;
        test::setLayerProperty(*target, name, json);
    }

    // The colour at a pixel of the frame drawn at the time point, once the map asks for a frame.
    QColor frameAt(std::int64_t time, QPoint at = {128, 250}) {
        // The time is set before the event loop runs, so any frame drawn from now on already
        // belongs to the new time point.
        session->frontend->clock = time;
        // A host returns to its event loop between frames: tiles arrive there.
        test::settle(10);
        bool drawn = false;
        // Once a frame has been drawn the short circuit keeps renderPending() from being called
        // again, so exactly that frame is read back. EXPECT is used because ASSERT cannot return
        // from a function with a result.
        EXPECT_TRUE(test::waitUntil([&] { return drawn = drawn || session->frontend->renderPending(fbo); }))
            << "no frame was asked for at " << (time - start) / ms << " ms";
        return readFrame().pixelColor(at);
    }

    // Mixes each channel linearly and rounds. From red to blue at 0.823 this gives (45, 0, 210).
    static QColor blend(const QColor& from, const QColor& to, double e) {
        auto mix = [&](int a, int b) { return int(std::lround(a * (1 - e) + b * e)); };
        return rgb(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
    }

    static void expectNear(const QColor& drawn, const QColor& expected, const std::string& what) {
        // The largest difference among red, green and blue decides; two steps are allowed for
        // rounding on either side. Alpha is left out, as the colours here are opaque.
        const int d = std::max({std::abs(drawn.red() - expected.red()), std::abs(drawn.green() - expected.green()),
                                std::abs(drawn.blue() - expected.blue())});
        EXPECT_LE(d, 2) << what << ": drawn " << drawn.name().toStdString() << ", expected "
                        << expected.name().toStdString();
    }
};

const QColor red = rgb(255, 0, 0), blue = rgb(0, 0, 255);

// Starts from red, the colour from which the transitions set out. Further paint members can be
// passed in, such as a transition for the property.
std::string background(const std::string& paint = "") {
    return R"([{"id": "paper", "type": "background", "paint": {"background-color": "#ff0000")" +
           (paint.empty() ? "" : ", " + paint) + "}}]";
}

TEST_F(StyleDocumentTransitions, StyleTransitionBlendsPaintChanges) {
    open(document(Shapes(1), background(), R"("transition": {"duration": 1000, "delay": 0})"));
    // Reads the frame left by settling, to make sure that the change starts from the document's
    // colour.
    expectNear(readFrame().pixelColor(128, 250), red, "before the change");
    set("paper", "background-color", R"("#0000ff")");
    // This frame starts the transition at 10 ms. The times below are therefore shifted by 10:
    // halfway is 10 + 500 and the end 10 + 1000.
    expectNear(frameAt(start + 10 * ms), red, "as the change begins");
    expectNear(frameAt(start + 510 * ms), blend(red, blue, eased(0.5)), "halfway");
    expectNear(frameAt(start + 760 * ms), blend(red, blue, eased(0.75)), "three quarters");
    expectNear(frameAt(start + 1010 * ms), blue, "at the end");
}

TEST_F(StyleDocumentTransitions, DocumentWithoutTransitionBlendsOver300Milliseconds) {
    // With no "transition" member at all the style's default timing applies, which the frames
    // below measure from the one drawn at the start.
    open(document(Shapes(1), background()));
    set("paper", "background-color", R"("#0000ff")");
    expectNear(frameAt(start), red, "as the change begins");
    expectNear(frameAt(start + 150 * ms), blend(red, blue, eased(0.5)), "halfway");
    expectNear(frameAt(start + 300 * ms), blue, "at the end");
}

TEST_F(StyleDocumentTransitions, PropertyTransitionKeyOverridesTheStyles) {
    // The style asks for no transition and the property for a slow one, so any blending seen comes
    // from the property's own key.
    open(document(Shapes(1), background(R"("background-color-transition": {"duration": 2000, "delay": 500})"),
                  R"("transition": {"duration": 0, "delay": 0})"));
    set("paper", "background-color", R"("#0000ff")");
    expectNear(frameAt(start), red, "as the change begins");
    expectNear(frameAt(start + 400 * ms), red, "during the delay");
    // The delay comes before the duration: 500 ms of waiting and half of 2000 give 1500, and the
    // end follows at 500 + 2000.
    expectNear(frameAt(start + 1500 * ms), blend(red, blue, eased(0.5)), "halfway");
    expectNear(frameAt(start + 2500 * ms), blue, "at the end");
}

TEST_F(StyleDocumentTransitions, TransitionsOfNoTimeChangeAtOnce) {
    // With a duration and delay of zero, the first frame after the change already shows the new
    // colour, with no red frame in between.
    open(document(Shapes(1), background(), R"("transition": {"duration": 0, "delay": 0})"));
    set("paper", "background-color", R"("#0000ff")");
    expectNear(frameAt(start), blue, "at once");
}

TEST_F(StyleDocumentTransitions, TransitionSetAtRunTimeAndDelayOnly) {
    open(document(Shapes(1), background(), R"("transition": {"duration": 0, "delay": 0})"));
    set("paper", "background-color-transition", R"({"delay": 200})");
    set("paper", "background-color", R"({"stops": [[0, "#0000ff"], [20, "#0000ff"]]})");
    // The transition given names just a delay, so its duration is the style's, here 0. The colour
    // holds through 200 ms and then jumps, which is why 210 ms already shows pure blue. The new
    // value is a zoom function with equal stops, so functions of the zoom are seen to wait as
    // well.
    expectNear(frameAt(start), red, "as the change begins");
    expectNear(frameAt(start + 150 * ms), red, "during the delay");
    expectNear(frameAt(start + 210 * ms), blue, "after the delay");
}

// Contrasts two kinds of new value for a fill: one that depends on the zoom alone, which is
// blended, and one read from features, which is shown directly.
TEST_F(StyleDocumentTransitions, FillColoursBlendAndDataDrivenValuesJump) {
    const std::string layers = "[" + paper + R"(, {"id": "fills", "type": "fill", "source": "shapes",
        "filter": ["==", "$type", "Polygon"], "paint": {"fill-color": "#ff0000"}}])";
    const Shapes shapes(1);
    open(document(shapes, layers, R"("transition": {"duration": 1000})"));
    // The square with k = 1 is sampled, since its kind is "b", the label that the later
    // categorical function colours. Projecting needs the session made by open().
    const QPointF centre = project(GeoPoint(shapes.squareLatitude(), shapes.squareLongitude(1)));
    const QPoint at(int(centre.x()), int(centre.y()));
    expectNear(readFrame().pixelColor(at), red, "before the change");
    set("fills", "fill-color", R"({"stops": [[0, "#0000ff"], [5, "#0000ff"]]})");
    // The document gives a duration and no delay, so the blend runs from this frame and is halfway
    // 500 ms later.
    expectNear(frameAt(start, at), red, "as the change begins");
    expectNear(frameAt(start + 500 * ms, at), blend(red, blue, eased(0.5)), "halfway");
    // A value read from the features ends the running transition.
    set("fills", "fill-color", R"({"property": "kind", "type": "categorical", "stops": [["b", "#00ff00"]]})");
    // The tiles are laid out again for it; the frames that show their new buckets show the value itself, long
    // before the transition would have ended.
    QColor drawn;
    // At 600 to 619 ms the old blend from red to blue would still be running, and neither end has
    // any green, so green can only be the new value. The number of frames needed depends on when
    // the new layout is ready, hence the loop, which stops at the first match.
    for (int i = 0; i < 20 && drawn != rgb(0, 255, 0); ++i)
        drawn = frameAt(start + (600 + i) * ms, at);
    expectNear(drawn, rgb(0, 255, 0), "after a data-driven change");
}

}  // namespace
