// Styles as hosts write them, made from the input bytes: layers of every kind
// over the bundled and fixture sources and odd GeoJSON, paint and layout
// properties as constants, zoom and data expressions, and a camera; each is
// rendered as a still on a real OpenGL ES context (X with platform xcb; with
// QT_XCB_GL_INTEGRATION=xcb_egl a debug context). A still must finish within
// its bound, and neither GL nor the engine may report an error of its own.
// Exits with 77 when no display or no ES 3.0 context can be had.
#include <QVeldra/map.hpp>
#include <QVeldra/settings.hpp>

#include <vdr/gl/enums.hpp>
#include <vdr/util/string.hpp>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Answers choices from the input; past its end every choice is the first.
class Choices {
public:
    // The bytes are borrowed, not copied, so they must stay valid as long as this object and the
    // StyleWriter that draws from it are in use.
    Choices(const std::uint8_t* data_, std::size_t size_) : data(data_), size(size_) {}

    // Once the input is used up, this returns 0 and no longer advances, so a style can always be
    // written to its end. From then on below() gives 0, between() gives low, and chance() gives
    // true for a count of one or more, which means optional parts are written rather than left
    // out.
    unsigned byte() { return at < size ? data[at++] : 0; }
    unsigned below(unsigned n) {
        // A choice with one outcome uses up no input. This also covers n = 0, where the modulo
        // below would divide by zero.
        if (n <= 1)
            return 0;
        unsigned v = byte();
        // One byte covers up to 256 outcomes; beyond that a second byte is drawn. For example,
        // below(500) with the bytes 1 and 44 makes 1 * 256 + 44 = 300 and returns 300, while
        // below(400) with 2 and 0 makes 512 and returns 112.
        if (n > 256)
            v = (v << 8) | byte();
        // The modulo is even only when n divides the range. For n = 24 a byte gives 0 to 15 eleven
        // times each and 16 to 23 ten times each, which is close enough for picking cases.
        return v % n;
    }
    // Costs one byte. As 8 divides 256 the odds are exact: chance(2) is true for one byte value in
    // four.
    bool chance(unsigned outOfEight) { return below(8) < outOfEight; }
    // Two bytes give 65536 steps, and both ends can be reached: 0 yields low and 65535 yields
    // high.
    double between(double low, double high) {
        const unsigned v = (byte() << 8) | byte();
        return low + (high - low) * double(v) / 65535.0;
    }
    // The result refers into the array itself. An item listed twice is picked about twice as
    // often, which several tables below use as a weight.
    template <typename T, std::size_t N>
    const T& oneOf(const T (&items)[N]) {
        return items[below(unsigned(N))];
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

std::string num(double v) {
    return vdr::util::toString(v);
}

// Nothing is escaped, so the text must hold no quote, backslash or control character. The callers
// pass fixed names and keywords.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The shapes of values a property takes.
enum class Kind {
    Number,
    Color,
    Boolean,
    // Picks from Property::values, which must therefore hold at least one entry.
    Enum,
    Numbers2,
    Numbers4,
    Dashes,
    Image,
    Font,
    Text,
    Padding,
    Anchors,
    Modes,
    AnchorOffsets,
    // A colour curve over heatmap density or line progress rather than over zoom or feature data.
    Ramp,
    Location
};

// A plain aggregate filled by position in the table below. That is why the Enum entries write 0, 0
// before their list: low and high have to be passed to reach values.
struct Property {
    const char* name;
    // Decides whether the property goes into the layer's paint or layout object, and whether a
    // transition may be written beside it.
    bool paint;
    Kind kind;
    // The usual range of numbers, 0 to 1 unless given, which suits opacities. It is not a hard
    // limit, since number() steps outside it on purpose.
    double low = 0, high = 1;
    std::vector<const char*> values = {};
};

const std::vector<const char*> translateAnchors{"map", "viewport"};
const std::vector<const char*> alignments{"map", "viewport", "auto"};
// Kind::Anchors and Kind::AnchorOffsets index this list with a fixed below(9), so the nine entries
// and that number must change together.
const std::vector<const char*> anchors{"center",   "left",      "right",       "top",         "bottom",
                                       "top-left", "top-right", "bottom-left", "bottom-right"};

// Keyed by the layer type as it is written in the style. layer() looks its kind up with at(),
// which throws for a missing key, so a type added to its list needs an entry here too.
const std::map<std::string, std::vector<Property>>& layerProperties() {
    // layer() walks the entries in this order and draws at least one byte for each. Adding,
    // removing or moving an entry shifts the later draws, so a saved input then stands for a
    // different style.
    static const std::map<std::string, std::vector<Property>> table{
        {"background",
         {{"background-color", true, Kind::Color},
          {"background-opacity", true, Kind::Number},
          {"background-pattern", true, Kind::Image}}},
        {"fill",
         {{"fill-antialias", true, Kind::Boolean},
          {"fill-color", true, Kind::Color},
          {"fill-opacity", true, Kind::Number},
          {"fill-outline-color", true, Kind::Color},
          {"fill-pattern", true, Kind::Image},
          {"fill-translate", true, Kind::Numbers2, -50, 50},
          {"fill-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"fill-sort-key", false, Kind::Number, -10, 10}}},
        {"line",
         {{"line-blur", true, Kind::Number, 0, 10},
          {"line-color", true, Kind::Color},
          {"line-dasharray", true, Kind::Dashes},
          {"line-gap-width", true, Kind::Number, 0, 20},
          {"line-gradient", true, Kind::Ramp},
          {"line-offset", true, Kind::Number, -20, 20},
          {"line-opacity", true, Kind::Number},
          {"line-pattern", true, Kind::Image},
          {"line-translate", true, Kind::Numbers2, -50, 50},
          {"line-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"line-width", true, Kind::Number, 0, 30},
          {"line-cap", false, Kind::Enum, 0, 0, {"butt", "round", "square"}},
          {"line-join", false, Kind::Enum, 0, 0, {"bevel", "round", "miter"}},
          {"line-miter-limit", false, Kind::Number, 0, 10},
          {"line-round-limit", false, Kind::Number, 0, 3},
          {"line-sort-key", false, Kind::Number, -10, 10}}},
        {"circle",
         {{"circle-blur", true, Kind::Number, 0, 2},
          {"circle-color", true, Kind::Color},
          {"circle-opacity", true, Kind::Number},
          {"circle-pitch-alignment", true, Kind::Enum, 0, 0, translateAnchors},
          {"circle-pitch-scale", true, Kind::Enum, 0, 0, translateAnchors},
          {"circle-radius", true, Kind::Number, 0, 40},
          {"circle-stroke-color", true, Kind::Color},
          {"circle-stroke-opacity", true, Kind::Number},
          {"circle-stroke-width", true, Kind::Number, 0, 10},
          {"circle-translate", true, Kind::Numbers2, -50, 50},
          {"circle-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"circle-sort-key", false, Kind::Number, -10, 10}}},
        {"heatmap",
         {{"heatmap-color", true, Kind::Ramp},
          {"heatmap-intensity", true, Kind::Number, 0, 5},
          {"heatmap-opacity", true, Kind::Number},
          {"heatmap-radius", true, Kind::Number, 1, 80},
          {"heatmap-weight", true, Kind::Number, 0, 5}}},
        {"fill-extrusion",
         {{"fill-extrusion-base", true, Kind::Number, 0, 1e5},
          {"fill-extrusion-color", true, Kind::Color},
          {"fill-extrusion-height", true, Kind::Number, 0, 1e6},
          {"fill-extrusion-opacity", true, Kind::Number},
          {"fill-extrusion-pattern", true, Kind::Image},
          {"fill-extrusion-translate", true, Kind::Numbers2, -50, 50},
          {"fill-extrusion-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"fill-extrusion-vertical-gradient", true, Kind::Boolean}}},
        {"raster",
         {{"raster-brightness-max", true, Kind::Number},
          {"raster-brightness-min", true, Kind::Number},
          {"raster-contrast", true, Kind::Number, -1, 1},
          {"raster-fade-duration", true, Kind::Number, 0, 1000},
          {"raster-hue-rotate", true, Kind::Number, -360, 360},
          {"raster-opacity", true, Kind::Number},
          {"raster-resampling", true, Kind::Enum, 0, 0, {"linear", "nearest"}},
          {"raster-saturation", true, Kind::Number, -1, 1}}},
        {"hillshade",
         {{"hillshade-accent-color", true, Kind::Color},
          {"hillshade-exaggeration", true, Kind::Number},
          {"hillshade-highlight-color", true, Kind::Color},
          {"hillshade-illumination-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"hillshade-illumination-direction", true, Kind::Number, 0, 359},
          {"hillshade-shadow-color", true, Kind::Color}}},
        {"symbol",
         {{"icon-color", true, Kind::Color},
          {"icon-halo-blur", true, Kind::Number, 0, 5},
          {"icon-halo-color", true, Kind::Color},
          {"icon-halo-width", true, Kind::Number, 0, 5},
          {"icon-opacity", true, Kind::Number},
          {"icon-translate", true, Kind::Numbers2, -30, 30},
          {"icon-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"text-color", true, Kind::Color},
          {"text-halo-blur", true, Kind::Number, 0, 5},
          {"text-halo-color", true, Kind::Color},
          {"text-halo-width", true, Kind::Number, 0, 5},
          {"text-opacity", true, Kind::Number},
          {"text-translate", true, Kind::Numbers2, -30, 30},
          {"text-translate-anchor", true, Kind::Enum, 0, 0, translateAnchors},
          {"icon-allow-overlap", false, Kind::Boolean},
          {"icon-anchor", false, Kind::Enum, 0, 0, anchors},
          {"icon-ignore-placement", false, Kind::Boolean},
          {"icon-image", false, Kind::Image},
          {"icon-keep-upright", false, Kind::Boolean},
          {"icon-offset", false, Kind::Numbers2, -20, 20},
          {"icon-optional", false, Kind::Boolean},
          {"icon-padding", false, Kind::Padding},
          {"icon-pitch-alignment", false, Kind::Enum, 0, 0, alignments},
          {"icon-rotate", false, Kind::Number, -360, 360},
          {"icon-rotation-alignment", false, Kind::Enum, 0, 0, alignments},
          {"icon-size", false, Kind::Number, 0, 4},
          {"icon-text-fit", false, Kind::Enum, 0, 0, {"none", "width", "height", "both"}},
          {"icon-text-fit-padding", false, Kind::Numbers4, -5, 20},
          {"symbol-avoid-edges", false, Kind::Boolean},
          {"symbol-placement", false, Kind::Enum, 0, 0, {"point", "line", "line-center"}},
          {"symbol-sort-key", false, Kind::Number, -10, 10},
          {"symbol-spacing", false, Kind::Number, 1, 500},
          {"symbol-z-order", false, Kind::Enum, 0, 0, {"auto", "viewport-y", "source"}},
          {"text-allow-overlap", false, Kind::Boolean},
          {"text-anchor", false, Kind::Enum, 0, 0, anchors},
          {"text-field", false, Kind::Text},
          {"text-font", false, Kind::Font},
          {"text-ignore-placement", false, Kind::Boolean},
          {"text-justify", false, Kind::Enum, 0, 0, {"auto", "left", "center", "right"}},
          {"text-keep-upright", false, Kind::Boolean},
          {"text-letter-spacing", false, Kind::Number, -1, 2},
          {"text-line-height", false, Kind::Number, 0, 3},
          {"text-max-angle", false, Kind::Number, 0, 180},
          {"text-max-width", false, Kind::Number, 0, 30},
          {"text-offset", false, Kind::Numbers2, -5, 5},
          {"text-optional", false, Kind::Boolean},
          {"text-padding", false, Kind::Number, 0, 10},
          {"text-pitch-alignment", false, Kind::Enum, 0, 0, alignments},
          {"text-radial-offset", false, Kind::Number, -5, 5},
          {"text-rotate", false, Kind::Number, -360, 360},
          {"text-rotation-alignment", false, Kind::Enum, 0, 0, alignments},
          {"text-size", false, Kind::Number, 0, 60},
          {"text-transform", false, Kind::Enum, 0, 0, {"none", "uppercase", "lowercase"}},
          {"text-variable-anchor", false, Kind::Anchors},
          {"text-variable-anchor-offset", false, Kind::AnchorOffsets},
          {"text-writing-mode", false, Kind::Modes}}},
        {"location-indicator",
         {{"accuracy-radius", true, Kind::Number, 0, 1e4},
          {"accuracy-radius-border-color", true, Kind::Color},
          {"accuracy-radius-color", true, Kind::Color},
          {"bearing", true, Kind::Number, -720, 720},
          {"bearing-image-size", true, Kind::Number, 0, 4},
          {"image-tilt-displacement", true, Kind::Number, -10, 10},
          {"location", true, Kind::Location},
          {"perspective-compensation", true, Kind::Number},
          {"shadow-image-size", true, Kind::Number, 0, 4},
          {"top-image-size", true, Kind::Number, 0, 4},
          {"bearing-image", false, Kind::Image},
          {"shadow-image", false, Kind::Image},
          {"top-image", false, Kind::Image}}},
    };
    return table;
}

// The properties that take expressions of the feature; the others only constants and zoom curves.
bool takesFeatureData(const std::string& name) {
    // expression() asks this set before it writes match, case or data-driven interpolate
    // expressions. A property that is not listed gets a zoom step or zoom stops at that point.
    static const std::set<std::string> names{"fill-color",
                                             "fill-opacity",
                                             "fill-outline-color",
                                             "fill-pattern",
                                             "fill-sort-key",
                                             "line-blur",
                                             "line-color",
                                             "line-gap-width",
                                             "line-offset",
                                             "line-opacity",
                                             "line-pattern",
                                             "line-width",
                                             "line-join",
                                             "line-sort-key",
                                             "circle-blur",
                                             "circle-color",
                                             "circle-opacity",
                                             "circle-radius",
                                             "circle-stroke-color",
                                             "circle-stroke-opacity",
                                             "circle-stroke-width",
                                             "circle-sort-key",
                                             "heatmap-weight",
                                             "fill-extrusion-base",
                                             "fill-extrusion-color",
                                             "fill-extrusion-height",
                                             "fill-extrusion-pattern",
                                             "icon-color",
                                             "icon-halo-blur",
                                             "icon-halo-color",
                                             "icon-halo-width",
                                             "icon-opacity",
                                             "text-color",
                                             "text-halo-blur",
                                             "text-halo-color",
                                             "text-halo-width",
                                             "text-opacity",
                                             "icon-anchor",
                                             "icon-image",
                                             "icon-offset",
                                             "icon-rotate",
                                             "icon-size",
                                             "symbol-sort-key",
                                             "text-anchor",
                                             "text-field",
                                             "text-font",
                                             "text-justify",
                                             "text-letter-spacing",
                                             "text-max-width",
                                             "text-offset",
                                             "text-radial-offset",
                                             "text-rotate",
                                             "text-size",
                                             "text-transform",
                                             "text-variable-anchor-offset",
                                             "icon-padding"};
    return names.count(name) != 0;
}

// Shared by the GeoJSON features, which take their keys from here, and by the expressions that
// read them with get, so lookups on those features have a fair chance to find a value.
const char* const propertyNames[] = {"name", "pop_est", "continent", "mapcolor7", "rank", "n", "s", "b", "nope"};

// Writes a style as JSON text, from the sources down to single values, drawing from the shared
// Choices as it goes. The order of the calls is thus the meaning of the input bytes. The Choices
// object is held by reference and must outlive the writer.
class StyleWriter {
public:
    explicit StyleWriter(Choices& choices_, std::string root_) : c(choices_), root(std::move(root_)) {}

    std::string style() {
        // The four archive sources and the GeoJSON one are declared in each style, whether or not
        // a layer ends up using them, so layer() can name them freely.
        std::string sources =
            "\"world\":{\"type\":\"vector\",\"url\":\"mbtiles://" + root + "/examples/data/world.mbtiles\"}";
        sources += ",\"places\":{\"type\":\"vector\",\"url\":\"mbtiles://" + root +
                   "/test/fixtures/storage/mbtiles/vector.mbtiles\"}";
        sources += ",\"raster\":{\"type\":\"raster\",\"tileSize\":" + std::string(c.chance(4) ? "256" : "512") +
                   ",\"url\":\"mbtiles://" + root + "/test/fixtures/storage/mbtiles/raster.mbtiles\"}";
        // Points at the same archive as the raster source above, so the same tiles are read once
        // as pictures and once as heights, under either of two encodings.
        sources += ",\"dem\":{\"type\":\"raster-dem\",\"encoding\":" + quoted(c.chance(4) ? "mapbox" : "terrarium") +
                   ",\"url\":\"mbtiles://" + root + "/test/fixtures/storage/mbtiles/raster.mbtiles\"}";
        sources += ",\"shapes\":" + geojsonSource();
        if (c.chance(2))
            sources += ",\"image\":{\"type\":\"image\",\"url\":\"file://" + root +
                       "/test/fixtures/core/quad.png\",\"coordinates\":" + quad() + "}";
        // The layers are built before the glyphs, sprite, light and transition are chosen,
        // although they come last in the text. They therefore get the earlier input bytes.
        std::string layers;
        // One to six layers, so there is always something to load. When the input has run out this
        // is one layer, and its kind is the first in the list, a background.
        const unsigned count = 1 + c.below(6);
        for (unsigned i = 0; i < count; ++i) {
            if (i)
                layers += ",";
            layers += layer(i);
        }
        std::string text = "{\"version\":8,\"sources\":{" + sources + "}";
        // Left out for one byte value in eight, so that symbol layers also meet a style with no
        // source of glyphs. The braces are the placeholders of the style specification and stay in
        // the URL as they are.
        if (c.chance(7)) {
            text += ",\"glyphs\":\"file://" + root + "/examples/data/glyphs/{fontstack}/{range}.pbf\"";
        }
        if (c.chance(7))
            text += ",\"sprite\":\"file://" + root + "/examples/data/sprite\"";
        // The three position numbers are the radial distance, the azimuth and the polar angle, in
        // the order the style specification sets.
        if (c.chance(2))
            text += ",\"light\":{\"anchor\":" + quoted(c.chance(4) ? "map" : "viewport") + ",\"position\":[" +
                    num(c.between(0, 3)) + "," + num(c.between(0, 360)) + "," + num(c.between(0, 90)) +
                    "],\"intensity\":" + num(c.between(0, 1)) + "}";
        if (c.chance(1))
            text += ",\"transition\":{\"duration\":" + num(c.between(0, 500)) + "}";
        return text + ",\"layers\":[" + layers + "]}";
    }

private:
    // The corners are drawn independently, so the quad may cross itself, fold flat or have corners
    // that coincide.
    std::string quad() {
        std::string out = "[";
        for (int i = 0; i < 4; ++i) {
            out += std::string(i ? "," : "") + "[" + num(coordinate(180)) + "," + num(coordinate(85)) + "]";
        }
        return out + "]";
    }

    // Mostly plain longitudes and latitudes; now and then the poles, the antimeridian and far past both.
    double coordinate(double limit) {
        // Each of the sixteen outcomes is equally likely. Five are the special values and the
        // other eleven, 5 to 15, fall to the default.
        switch (c.below(16)) {
            case 0:
                return limit;
            case 1:
                return -limit;
            case 2:
                // 540 for a longitude and 270 for a latitude of limit 90, so whole turns past the
                // range rather than just over its edge.
                return limit * 3;
            case 3:
                // Still a finite double, but far too large for any integer tile coordinate it
                // might be converted to.
                return 1e30;
            case 4:
                // Longitude 0 and latitude 0 lie on the edges between tiles from zoom 1 on, where
                // clipping and buffers matter.
                return 0;
            default:
                return c.between(-limit, limit);
        }
    }

    // Longitude first, as GeoJSON wants it. The latitude goes up to 90, where the Mercator
    // projection has no finite value.
    std::string position() { return "[" + num(coordinate(180)) + "," + num(coordinate(90)) + "]"; }

    // Writes zero to most points, so an empty array is a normal result. The first point of a list
    // is always new and replaces lastPosition; a later one may repeat it and is then equal to the
    // point just before.
    std::string positions(unsigned most) {
        std::string out = "[";
        const unsigned count = c.below(most + 1);
        for (unsigned i = 0; i < count; ++i) {
            // Repeated points are common in real data.
            out += std::string(i ? "," : "") + (i && c.chance(1) ? lastPosition : (lastPosition = position()));
        }
        return out + "]";
    }

    std::string ring() {
        if (c.chance(1))
            return positions(3);  // too short or unclosed
        // Kept so that the same text can close the ring below. Drawing a new position there would
        // leave the ring open.
        std::string first = position();
        std::string out = "[" + first;
        // Two to nine further points. With the first point and its repeat, the shortest closed
        // ring has 1 + 2 + 1 = 4 positions, the least that GeoJSON allows.
        const unsigned count = 2 + c.below(8);
        for (unsigned i = 0; i < count; ++i)
            out += "," + position();
        return out + (c.chance(7) ? "," + first : "") + "]";
    }

    // Zero to three rings. In GeoJSON the first is the outline and the others are holes, but here
    // they are drawn independently, so a hole may lie outside the outline or cross it.
    std::string rings() {
        std::string out = "[";
        const unsigned count = c.below(4);
        for (unsigned i = 0; i < count; ++i)
            out += std::string(i ? "," : "") + ring();
        return out + "]";
    }

    std::string geometry(int depth) {
        // The eighth outcome, a GeometryCollection, is possible only while depth is above 0, which
        // is what ends the recursion. geometry(2) can nest two collections: depth 2 holds depth 1,
        // which holds depth 0, where only the outcomes 0 to 6 are left.
        switch (c.below(depth > 0 ? 8 : 7)) {
            case 0:
                return "{\"type\":\"Point\",\"coordinates\":" + position() + "}";
            case 1:
                return "{\"type\":\"MultiPoint\",\"coordinates\":" + positions(6) + "}";
            case 2:
                // May come out with no point or only one, fewer than the two a GeoJSON LineString
                // must have. The lines of the MultiLineString below can do the same.
                return "{\"type\":\"LineString\",\"coordinates\":" + positions(8) + "}";
            case 3: {
                std::string lines = "[";
                const unsigned count = c.below(4);
                for (unsigned i = 0; i < count; ++i)
                    lines += std::string(i ? "," : "") + positions(6);
                return "{\"type\":\"MultiLineString\",\"coordinates\":" + lines + "]}";
            }
            case 4:
            // Two outcomes for the polygon double its weight, as it feeds fill, line and extrusion
            // layers alike.
            case 5:
                return "{\"type\":\"Polygon\",\"coordinates\":" + rings() + "}";
            case 6: {
                std::string polygons = "[";
                const unsigned count = c.below(3);
                for (unsigned i = 0; i < count; ++i)
                    polygons += std::string(i ? "," : "") + rings();
                return "{\"type\":\"MultiPolygon\",\"coordinates\":" + polygons + "]}";
            }
            default: {
                std::string parts = "[";
                const unsigned count = c.below(3);
                for (unsigned i = 0; i < count; ++i)
                    parts += std::string(i ? "," : "") + geometry(depth - 1);
                return "{\"type\":\"GeometryCollection\",\"geometries\":" + parts + "]}";
            }
        }
    }

    std::string properties() {
        // These are complete JSON strings with their quotes, so they are appended as they are. The
        // fifth carries an escaped newline, and the last two match names in the image list, so an
        // icon looked up from a property can name the same images.
        static const char* const texts[] = {"\"a\"",       "\"Zürich\"", "\"\"",   "\"日本\"",
                                            "\"ab\\ncd\"", "\"star\"",   "\"dot\""};
        std::string out = "{";
        // Zero to four entries. Names are drawn independently, so one object may hold the same key
        // twice.
        const unsigned count = c.below(5);
        for (unsigned i = 0; i < count; ++i) {
            out += std::string(i ? "," : "") + quoted(c.oneOf(propertyNames)) + ":";
            switch (c.below(6)) {
                case 0:
                    out += c.oneOf(texts);
                    break;
                case 1:
                    out += c.chance(4) ? "true" : "false";
                    break;
                case 2:
                    out += "null";
                    break;
                case 3:
                    // A nested value, which GeoJSON allows in properties but which is neither a
                    // number nor a string when an expression reads it.
                    out += "[1,\"x\"]";
                    break;
                default:
                    // 1e300 fits a double but overflows a float to infinity when narrowed.
                    out += num(c.chance(1) ? 1e300 : c.between(-1e6, 1e6));
            }
        }
        return out + "}";
    }

    std::string geojsonSource() {
        std::string features = "[";
        // Up to eleven features; an empty collection is possible as well.
        const unsigned count = c.below(12);
        for (unsigned i = 0; i < count; ++i) {
            features += std::string(i ? "," : "") + "{\"type\":\"Feature\"";
            // Ids run only from 0 to 4, so features often share one, and the filter that compares
            // the id with 1 has something to match.
            if (c.chance(3))
                features += ",\"id\":" + num(double(c.below(5)));
            features += ",\"properties\":" + properties() + ",\"geometry\":" + geometry(2) + "}";
        }
        std::string out =
            "{\"type\":\"geojson\",\"data\":{\"type\":\"FeatureCollection\",\"features\":" + features + "]}";
        if (c.chance(2))
            out += ",\"cluster\":true,\"clusterRadius\":" + num(c.between(0, 200));
        // The style specification asks for line metrics when line-progress is used. They are
        // switched on independently of line-gradient, so both pairings occur.
        if (c.chance(2))
            out += ",\"lineMetrics\":true";
        // The buffer goes from 0 to 511. Asking for 512 outcomes costs two input bytes.
        if (c.chance(2))
            out += ",\"tolerance\":" + num(c.between(0, 10)) + ",\"buffer\":" + num(double(c.below(512)));
        if (c.chance(1))
            out += ",\"maxzoom\":" + num(double(c.below(25)));
        return out + "}";
    }

    // The entries are already quoted JSON strings and cover names, short and long hex, and the
    // rgba, hsl and hsla forms.
    std::string color() {
        static const char* const colors[] = {
            "\"red\"",         "\"#0f0\"",    "\"rgba(10,200,30,0.5)\"",   "\"hsl(120,50%,50%)\"",
            "\"transparent\"", "\"#123456\"", "\"hsla(300,100%,20%,0.1)\""};
        return c.oneOf(colors);
    }

    std::string number(const Property& p) {
        // Four of the 24 outcomes leave the usual range; the other twenty stay within it. For
        // line-width, with 0 to 30, these are 0, -1, a million and 30 * 100 = 3000.
        switch (c.below(24)) {
            case 0:
                return "0";
            case 1:
                return "-1";
            case 2:
                return "1e6";
            case 3:
                return num(p.high * 100);
            default:
                return num(c.between(p.low, p.high));
        }
    }

    // One constant of the property's kind.
    std::string constant(const Property& p) {
        // There is no default case, so a compiler that checks enum switches can point out a new
        // Kind that is not handled here.
        switch (p.kind) {
            case Kind::Number:
                return number(p);
            case Kind::Color:
            // A ramp is meant to be a curve, so the single colour written here is an unusual value
            // for it. expression() writes the curve.
            case Kind::Ramp:
                return color();
            case Kind::Boolean:
                return c.chance(4) ? "true" : "false";
            case Kind::Enum:
                return quoted(p.values[c.below(unsigned(p.values.size()))]);
            case Kind::Numbers2:
                return "[" + number(p) + "," + number(p) + "]";
            case Kind::Numbers4:
            case Kind::Padding:
                return "[" + number(p) + "," + number(p) + "," + number(p) + "," + number(p) + "]";
            // Zero to five lengths, so the pattern may be empty or have an odd count, and one
            // entry in eight is a dash or gap of length zero.
            case Kind::Dashes: {
                std::string out = "[";
                const unsigned count = c.below(6);
                for (unsigned i = 0; i < count; ++i)
                    out += std::string(i ? "," : "") + num(c.chance(1) ? 0 : c.between(0, 8));
                return out + "]";
            }
            case Kind::Image: {
                static const char* const images[] = {"\"dot\"", "\"star\"", "\"missing\"", "\"\""};
                return c.oneOf(images);
            }
            case Kind::Font:
                return c.chance(7) ? "[\"DejaVu Sans Book\"]" : "[\"No Such Font\",\"DejaVu Sans Book\"]";
            case Kind::Text: {
                // "{name}" is the older token form, filled from the feature's property. The fourth
                // text mixes Latin, Japanese and right-to-left Arabic, so that one label needs
                // several glyph ranges and text directions.
                static const char* const texts[] = {"\"Aq\"", "\"{name}\"", "\"\"", "\"Zürich 日本 عربى\"",
                                                    "\"a\\nlong line of text that wraps\""};
                return c.oneOf(texts);
            }
            case Kind::Anchors:
                return "[" + quoted(anchors[c.below(9)]) + "," + quoted(anchors[c.below(9)]) + "]";
            case Kind::Modes:
                return c.chance(4) ? "[\"horizontal\",\"vertical\"]" : "[\"vertical\"]";
            case Kind::AnchorOffsets:
                // The list alternates an anchor with its offset pair, and both anchors may be the
                // same.
                return "[" + quoted(anchors[c.below(9)]) + ",[" + number(p) + "," + number(p) + "]," +
                       quoted(anchors[c.below(9)]) + ",[0,0]]";
            case Kind::Location:
                // Latitude comes first here and altitude last, the reverse of the longitude-first
                // order in position(). Hence the limit 90 before 180.
                return "[" + num(coordinate(90)) + "," + num(coordinate(180)) + "," + num(c.between(-1, 1e4)) + "]";
        }
        return "null";
    }

    // Inside an expression an array is an expression itself unless it is quoted as a literal.
    std::string inner(const Property& p) {
        // constant() always returns at least a pair of quotes, a number or a word, so front() has
        // a character to read. As an example, [3,4] becomes ["literal",[3,4]], while a number or a
        // quoted colour passes through unchanged.
        const std::string value = constant(p);
        return value.front() == '[' ? "[\"literal\"," + value + "]" : value;
    }

    std::string dataNumber() {
        // Each form is meant to give a number and most carry a fallback, but the features may
        // still hold strings, booleans, null or arrays under these names.
        switch (c.below(5)) {
            case 0:
                return "[\"to-number\",[\"get\"," + quoted(c.oneOf(propertyNames)) + "],1]";
            case 1:
                // coalesce replaces only null, so a pop_est that is a string still reaches the
                // multiplication. A population of 5000000 comes out as 5.
                return "[\"*\",[\"coalesce\",[\"get\",\"pop_est\"],1],1e-6]";
            case 2:
                // The remainder keeps the result between 0 and 6 however long the name is: a name
                // of four letters gives 4, one of nine gives 2.
                return "[\"%\",[\"length\",[\"to-string\",[\"get\",\"name\"]]],7]";
            case 3:
                return "[\"coalesce\",[\"feature-state\",\"n\"],2]";
            default:
                return "[\"number\",[\"get\",\"rank\"],3]";
        }
    }

    // A value that varies with the zoom, the feature or both, built around constants.
    std::string expression(const Property& p) {
        // Only numbers, colours and arrays of numbers can be blended. The other kinds must change
        // in steps, so they are kept away from the interpolate forms below.
        const bool interpolable = p.kind == Kind::Number || p.kind == Kind::Color || p.kind == Kind::Numbers2 ||
                                  p.kind == Kind::Numbers4 || p.kind == Kind::Padding;
        if (p.kind == Kind::Ramp) {
            // Each ramp property accepts one input of its own. Any Ramp other than heatmap-color
            // gets line-progress, so a third ramp property would need its own case here.
            const char* input = std::string(p.name) == "heatmap-color" ? "heatmap-density" : "line-progress";
            return "[\"interpolate\",[\"linear\"],[\"" + std::string(input) + "\"],0," + color() + ",0.5," + color() +
                   ",1," + color() + "]";
        }
        // Half of the text expressions are formatted, with a scaled section, a line break and a
        // coloured section. The rest fall through to the forms shared with the other kinds.
        if (p.kind == Kind::Text && c.chance(4)) {
            return "[\"format\",[\"get\",\"name\"],{\"font-scale\":" + num(c.between(0, 3)) +
                   "},\"\\n\",{},[\"to-string\",[\"get\"," + quoted(c.oneOf(propertyNames)) +
                   "]],{\"text-color\":" + color() + "}]";
        }
        if (p.kind == Kind::Image && c.chance(4))
            return "[\"image\",[\"coalesce\",[\"get\",\"s\"],\"star\"]]";
        const bool data = takesFeatureData(p.name);
        if (!data) {
            // A kind that cannot be blended always takes the step and, through the short circuit,
            // draws no byte for the choice.
            if (!interpolable || c.chance(4))
                return "[\"step\",[\"zoom\"]," + inner(p) + "," + num(c.between(0, 10)) + "," + inner(p) + "]";
            // This is the older function syntax, not an expression, so arrays go in bare through
            // constant() instead of inner(). The first stop lies at zoom 0 to 3 and the second at
            // 4 to 21, so they always ascend.
            return "{\"stops\":[[" + num(double(c.below(4))) + "," + constant(p) + "],[" +
                   num(double(4 + c.below(18))) + "," + constant(p) + "]]}";
        }
        // Outcomes 0 to 3 work for any kind of value; 4 to 6 interpolate and are offered only to
        // kinds that can be blended. The order of the cases matters for that.
        switch (c.below(interpolable ? 7 : 4)) {
            case 0:
                return "[\"step\",[\"zoom\"]," + inner(p) + "," + num(c.between(0, 10)) + "," + inner(p) + "]";
            case 1:
                // Three outputs: one for Europe, one for the two grouped continents, and the last
                // as the fallback that match requires.
                return "[\"match\",[\"get\",\"continent\"],\"Europe\"," + inner(p) + ",[\"Asia\",\"Africa\"]," +
                       inner(p) + "," + inner(p) + "]";
            case 2:
                return "[\"case\",[\"has\",\"name\"]," + inner(p) + ",[\"==\",[\"geometry-type\"],\"Point\"]," +
                       inner(p) + "," + inner(p) + "]";
            case 3:
                return "{\"stops\":[[" + num(double(c.below(4))) + "," + constant(p) + "],[" +
                       num(double(4 + c.below(18))) + "," + constant(p) + "]]}";
            case 4: {
                static const char* const curves[] = {"[\"linear\"]", "[\"exponential\",1.7]",
                                                     "[\"cubic-bezier\",0.4,0,0.6,1]"};
                // Interpolation stops must strictly ascend, which the ranges ensure: the first
                // zoom is 0 to 4 and the second 5 to 24.
                return "[\"interpolate\"," + std::string(c.oneOf(curves)) + ",[\"zoom\"]," + num(double(c.below(5))) +
                       "," + inner(p) + "," + num(double(5 + c.below(20))) + "," + inner(p) + "]";
            }
            case 5:
                // The feature's number is used directly, so it is not held to the property's low
                // and high. Other kinds need it mapped onto two of their own values, as below.
                if (p.kind == Kind::Number)
                    return dataNumber();
                return "[\"interpolate\",[\"linear\"]," + dataNumber() + ",0," + inner(p) + ",10," + inner(p) + "]";
            default:
                // Zoom may only be the input of the outermost curve, so the curve over feature
                // data sits inside it, as the output at zoom 0. By zoom 12 the value has become
                // the same for all features.
                return "[\"interpolate\",[\"linear\"],[\"zoom\"],0,[\"interpolate\",[\"linear\"]," + dataNumber() +
                       ",0," + inner(p) + ",5," + inner(p) + "],12," + inner(p) + "]";
        }
    }

    std::string value(const Property& p) {
        // With 256 outcomes one byte decides: 0 gives null, 1 the wrong type, 2 to 127 a constant
        // and 128 to 255 an expression. The bad values are kept rare because a layer has many
        // properties and one wrong type is enough to lose it.
        const unsigned roll = c.below(256);
        if (roll == 0)
            return "null";
        if (roll == 1)
            return "\"oops\"";  // a wrong type: the layer is reported and left out
        return roll < 128 ? constant(p) : expression(p);
    }

    std::string filter() {
        // Outcomes 2 and 5 use the older filter syntax, with a bare property name and with $type;
        // the others are expressions.
        switch (c.below(7)) {
            case 0:
                return "[\"==\",[\"get\",\"continent\"],\"Europe\"]";
            case 1:
                return "[\">\",[\"to-number\",[\"get\",\"pop_est\"],0]," + num(c.between(0, 1e8)) + "]";
            case 2:
                return "[\"in\",\"name\",\"a\",\"Zürich\",\"France\"]";
            case 3:
                return "[\"all\",[\"has\",\"name\"],[\"!=\",[\"geometry-type\"],\"Point\"]]";
            case 4:
                return "[\"any\",[\"<\",[\"zoom\"],3],[\"==\",[\"id\"],1]]";
            case 5:
                return "[\"==\",\"$type\",\"Polygon\"]";
            default:
                return "[\"!\",[\"has\",\"nope\"]]";
        }
    }

    std::string layer(unsigned index) {
        // Fill, line and symbol are listed twice and so come up about twice as often as the other
        // kinds.
        static const char* const kinds[] = {"background", "fill",           "line",   "circle",    "symbol",
                                            "heatmap",    "fill-extrusion", "raster", "hillshade", "location-indicator",
                                            "fill",       "line",           "symbol"};
        const std::string kind = c.oneOf(kinds);
        // The index keeps the ids apart within a style: l0, l1 and so on.
        std::string out = "{\"id\":\"l" + vdr::util::toString(std::uint32_t(index)) + "\",\"type\":" + quoted(kind);
        if (kind == "raster") {
            out += ",\"source\":\"raster\"";
        } else if (kind == "hillshade") {
            // For one byte value in four the hillshade is given the plain raster source, whose
            // type does not match the layer.
            out += ",\"source\":" + quoted(c.chance(6) ? "dem" : "raster");
        } else if (kind != "background" && kind != "location-indicator") {
            // Listing shapes twice gives the generated GeoJSON half of these layers.
            static const char* const vectorSources[] = {"world", "places", "shapes", "shapes"};
            const std::string source = c.oneOf(vectorSources);
            out += ",\"source\":" + quoted(source);
            // A layer on a vector tile source must name a source-layer. A GeoJSON source has none,
            // so nothing is added for shapes.
            if (source == "world") {
                static const char* const layers[] = {"countries", "coastline", "tiny_countries", "country_labels"};
                out += ",\"source-layer\":" + quoted(c.oneOf(layers));
            } else if (source == "places") {
                out += ",\"source-layer\":\"places\"";
            }
            if (c.chance(2))
                out += ",\"filter\":" + filter();
        }
        // Both zoom limits are drawn independently, so minzoom may be above maxzoom, which leaves
        // the layer with no zoom to show at.
        if (c.chance(1))
            out += ",\"minzoom\":" + num(double(c.below(10)));
        if (c.chance(1))
            out += ",\"maxzoom\":" + num(double(c.below(24)));
        std::string paint, layout;
        for (const Property& p : layerProperties().at(kind)) {
            // One property in four is written on average. The byte is drawn for skipped ones too.
            if (!c.chance(2))
                continue;
            // Picks the object being filled, so the comma test below looks at that object alone
            // and the two can grow side by side.
            std::string& set = p.paint ? paint : layout;
            set += std::string(set.empty() ? "" : ",") + quoted(p.name) + ":" + value(p);
            // The short circuit means the byte for a transition is drawn only for paint numbers
            // and colours.
            if (p.paint && (p.kind == Kind::Number || p.kind == Kind::Color) && c.chance(1))
                set += "," + quoted(std::string(p.name) + "-transition") + ":{\"duration\":" + num(c.between(0, 300)) +
                       "}";
        }
        // One layer in eight states its visibility, and a quarter of those are hidden, so about
        // one in 32.
        if (c.chance(1))
            layout +=
                std::string(layout.empty() ? "" : ",") + "\"visibility\":" + quoted(c.chance(6) ? "visible" : "none");
        return out + ",\"paint\":{" + paint + "},\"layout\":{" + layout + "}}";
    }

    Choices& c;
    std::string root;
    // Kept as finished text for positions() alone. The starting value is a placeholder that gets
    // replaced before it could be read.
    std::string lastPosition = "[0,0]";
};

// What must not reach the log: GL reporting an error, or an exception that a task boundary caught.
std::mutex logMutex;
// Filled by onMessage() and checked after each still, both under logMutex. It is not cleared,
// because the first entry found ends the process.
std::vector<std::string> faults;
// Counts engine errors by the first 160 characters of the line, so that a message which returns
// for many styles is printed once.
std::map<std::string, unsigned> errorLines;

// Qt may call a message handler from whichever thread logs, hence the lock around the shared
// containers. With this handler installed, ordinary messages are dropped unless the verbose
// variable is set.
void onMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    const std::string line = text.toStdString();
    const bool fault = line.find("GL_DEBUG_TYPE_ERROR") != std::string::npos ||
                       line.find("GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR") != std::string::npos ||
                       line.find("Uncaught exception") != std::string::npos ||
                       line.find("GL error") != std::string::npos;
    std::lock_guard<std::mutex> lock(logMutex);
    if (qEnvironmentVariableIsSet("VELDRA_RENDER_FUZZ_VERBOSE"))
        std::fprintf(stderr, "log: %s\n", line.c_str());
    // A fault is stored rather than failing here, because this function does not know the style.
    // The entry point reports it together with the style that was drawn.
    if (fault)
        faults.push_back(line);
    else if (line.find("ERROR ]") != std::string::npos && errorLines[line.substr(0, 160)]++ == 0)
        std::fprintf(stderr, "render fuzzer: engine error: %s\n", line.c_str());
}

struct Host {
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    // Used only for the line printed at startup.
    bool debug = false;
    QString cachePath;
};

// QGuiApplication takes argc by reference and keeps using argv, so both must live as long as the
// application does.
int argcStore = 1;
char nameStore[] = "render_fuzzer";
char* argvStore[] = {nameStore, nullptr};

Host& host() {
    // Built on the first input and then reused, since a process may have only one application
    // object and creating a context for each still would be slow. It is not deleted, so no Qt
    // teardown runs from here at exit.
    static Host* made = [] {
        // The platform is read when the application object is constructed, so the default must be
        // in place before that. A value set from outside wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        // Checked before Qt starts, because Qt aborts by itself when the xcb platform finds no
        // display, and that would look like a crash.
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "render fuzzer: no X display (run it under scripts/with-display.sh)\n");
            std::exit(77);
        }
        auto* h = new Host;
        h->app = std::make_unique<QGuiApplication>(argcStore, argvStore);
        qInstallMessageHandler(onMessage);
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        if (qgetenv("QT_XCB_GL_INTEGRATION") == "xcb_egl")
            format.setOption(QSurfaceFormat::DebugContext);
        h->surface = std::make_unique<QOffscreenSurface>();
        // The format must be set before create(), which is when it is used.
        h->surface->setFormat(format);
        h->surface->create();
        h->context = std::make_unique<QOpenGLContext>();
        h->context->setFormat(format);
        // The order matters: the context must exist before its type can be asked, and Qt may
        // return a context that differs from the format requested.
        if (!h->context->create() || !h->context->isOpenGLES() || !h->context->makeCurrent(h->surface.get())) {
            std::fprintf(stderr, "render fuzzer: no OpenGL ES 3.0 context\n");
            std::exit(77);
        }
        // Starts at zero because a context that does not know this query leaves the variable
        // untouched and records a GL error. The host then counts as plain, and the loop before
        // each still clears the error.
        GLint flags = 0;
        h->context->functions()->glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        h->debug = (flags & GL_CONTEXT_FLAG_DEBUG_BIT) != 0;
        std::fprintf(stderr, "render fuzzer: %s, %s context\n",
                     reinterpret_cast<const char*>(h->context->functions()->glGetString(GL_RENDERER)),
                     h->debug ? "debug" : "plain");
        // The process id keeps fuzzers that run side by side from sharing one cache database.
        // Stills within one process do share it.
        h->cachePath =
            QDir::temp().filePath(QStringLiteral("veldra-render-fuzz-%1.db").arg(QCoreApplication::applicationPid()));
        return h;
    }();
    return *made;
}

// Prints the style so that it can be replayed from a file. The abort is what makes libFuzzer keep
// the input as a crash.
[[noreturn]] void fail(const std::string& why, const std::string& style) {
    std::fprintf(stderr, "render fuzzer: %s\nstyle: %s\n", why.c_str(), style.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Host& h = host();
    Choices c(data, size);
    // The camera first, so that it always comes from the input's bytes.
    static const QVeldra::Settings::MapMode modes[] = {QVeldra::Settings::Static, QVeldra::Settings::Static,
                                                       QVeldra::Settings::Tile};
    static const QVeldra::Settings::ConstrainMode constrains[] = {
        QVeldra::Settings::ConstrainHeightOnly, QVeldra::Settings::NoConstrain,
        QVeldra::Settings::ConstrainWidthAndHeight, QVeldra::Settings::ConstrainScreen};
    QVeldra::Settings settings;
    settings.setMapMode(c.oneOf(modes));
    settings.setConstrainMode(c.oneOf(constrains));
    settings.setViewportMode(c.chance(2) ? QVeldra::Settings::FlippedYViewport : QVeldra::Settings::DefaultViewport);
    settings.setContextMode(QVeldra::Settings::UniqueGLContext);
    settings.setCacheDatabasePath(h.cachePath);

    // With 1 listed twice, two picks in five have the plain ratio. 1.5 and 0.5 give sizes that may
    // need rounding.
    static const double ratios[] = {1, 1, 2, 1.5, 0.5};
    // 16 to 515 wide and 16 to 415 high, in logical pixels. Both ranges exceed 256, so each costs
    // two bytes.
    const QSize logical(16 + int(c.below(500)), 16 + int(c.below(400)));
    const double ratio = c.oneOf(ratios);
    // One in eight sits exactly on a pole; the others stay within 85 degrees, close to where the
    // square Mercator map ends.
    const double latitude = c.chance(1) ? (c.chance(4) ? 90 : -90) : c.between(-85, 85);
    const double longitude = c.chance(1) ? c.between(-1000, 1000) : c.between(-180, 180);
    // Mostly the low zooms, 0 to 6; one in eight goes from -2 to 25.
    const double zoom = c.chance(1) ? c.between(-2, 25) : c.between(0, 6);
    const double bearing = c.chance(4) ? 0 : c.between(-720, 720);
    const double pitch = c.chance(4) ? 0 : c.between(0, 90);

    StyleWriter writer(c, VELDRA_ROOT);
    std::string style = writer.style();
    // Replaying a still by hand: the camera from the input, the style from a file.
    if (!qEnvironmentVariableIsEmpty("VELDRA_RENDER_FUZZ_STYLE")) {
        // The generated style has been drawn by now and stays in use if the file cannot be opened.
        QFile file(qEnvironmentVariable("VELDRA_RENDER_FUZZ_STYLE"));
        if (file.open(QIODevice::ReadOnly))
            style = file.readAll().toStdString();
    }

    h.context->makeCurrent(h.surface.get());
    // The conversion cuts off fractions: 17 * 1.5 = 25.5 becomes 25.
    const QSize pixels(std::max(1, int(logical.width() * ratio)), std::max(1, int(logical.height() * ratio)));
    // The map draws here and not to the offscreen surface, so depth and stencil must be attached
    // to this framebuffer itself.
    QOpenGLFramebufferObject framebuffer(pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!framebuffer.isValid())
        fail("no framebuffer", style);
    auto* gl = h.context->functions();
    // glGetError() hands out one recorded error per call, so it is repeated until none is left.
    // Otherwise an error from setup or an earlier still would be blamed on this style.
    while (gl->glGetError() != GL_NO_ERROR) {
    }

    bool finished = false;
    QString error;
    {
        // The inner block ends the map's life before the last GL check below, so that errors from
        // its teardown are seen too. finished and error are declared outside because they are used
        // after it or written by its signals.
        QVeldra::Map map(nullptr, settings, logical, ratio);
        map.setStyleJson(QString::fromStdString(style));
        map.setCoordinateZoom({latitude, longitude}, zoom);
        map.setBearing(bearing);
        map.setPitch(pitch);
        map.createRenderer();
        map.updateRenderer(logical, ratio, framebuffer.handle());
        QEventLoop loop;
        // Nothing else here calls render(), so the still advances only through this signal and the
        // event loop.
        QObject::connect(&map, &QVeldra::Map::needsRendering, &map, [&] { map.render(); });
        // An empty message means success. Quitting the loop returns control to the checks after
        // exec().
        QObject::connect(&map, &QVeldra::Map::staticRenderFinished, &loop, [&](const QString& message) {
            finished = true;
            error = message;
            loop.quit();
        });
        // Sanitizers and a software rasteriser are slow, but not this slow.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.quit(); });
        bound.start(60000);
        // Started from inside the loop. If the still finished before exec() was running, the
        // quit() would have no effect and the loop would wait for the timer.
        QTimer::singleShot(0, &map, [&] { map.startStaticRender(); });
        QElapsedTimer elapsed;
        elapsed.start();
        loop.exec();
        if (!finished)
            fail("the still did not finish within a minute", style);
        // A call that blocks the loop keeps the bound from firing; the still finishes late then.
        if (elapsed.elapsed() > 60000)
            fail("the still took " + vdr::util::toString(std::int64_t(elapsed.elapsed())) + " ms", style);
        // The picture is in the renderer's own colour texture on our framebuffer, which goes with it.
        if (!qEnvironmentVariableIsEmpty("VELDRA_RENDER_FUZZ_SAVE"))
            framebuffer.toImage().save(qEnvironmentVariable("VELDRA_RENDER_FUZZ_SAVE"));
        // Read while the renderer still exists, so that an error from drawing is told apart from
        // one made while tearing down.
        const GLenum frameError = gl->glGetError();
        if (frameError != GL_NO_ERROR)
            fail("GL error " + vdr::util::toString(std::uint32_t(frameError)) + " after the still", style);
        // Done explicitly while the context is current, as the renderer's GL objects can only be
        // released there.
        map.destroyRenderer();
    }
    const GLenum glError = gl->glGetError();
    if (glError != GL_NO_ERROR)
        fail("GL error " + vdr::util::toString(std::uint32_t(glError)) + " after the renderer went", style);
    {
        // Other threads may still be logging, so the list is read under the same lock that
        // onMessage() takes.
        std::lock_guard<std::mutex> lock(logMutex);
        if (!faults.empty())
            fail(faults.front(), style);
    }
    static unsigned runs = 0, failed = 0;
    ++runs;
    // A still that reports an error is counted, not treated as a failure, since many of the styles
    // are broken on purpose.
    if (!error.isEmpty())
        ++failed;
    if (qEnvironmentVariableIsSet("VELDRA_RENDER_FUZZ_VERBOSE"))
        std::fprintf(stderr, "still %u: %s\ncamera: %dx%d@%g %g,%g z%g b%g p%g\nstyle: %s\n", runs,
                     error.isEmpty() ? "ok" : qPrintable(error), logical.width(), logical.height(), ratio, latitude,
                     longitude, zoom, bearing, pitch, style.c_str());
    // A rising share of reported errors here shows that the inputs mostly make styles the engine
    // turns down.
    if (runs % 500 == 0)
        std::fprintf(stderr, "render fuzzer: %u stills, %u reported an error\n", runs, failed);
    return 0;
}
