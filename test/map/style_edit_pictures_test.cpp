// A style reached by edits must draw as that style does when a fresh map loads
// it. Each case starts from a base style, edits it through the runtime style
// API (or loads the edited document over the base), lets the map settle and
// compares its picture with a fresh map's picture of the edited document, in
// continuous and in static mode, and with the edits made while tiles load.
#include <support/event_loop.hpp>
#include <support/map_picture_session.hpp>
#include <support/render_layer_frame.hpp>

#include <vdr/gl/opengl_renderer_backend.hpp>
#include <vdr/map/map.hpp>
#include <vdr/map/map_observer.hpp>
#include <vdr/map/renderer_frontend.hpp>
#include <vdr/renderer/render_scene.hpp>
#include <vdr/renderer/renderer.hpp>
#include <vdr/renderer/sources/render_source.hpp>
#include <vdr/renderer/update_parameters.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/conversion/layer.hpp>
#include <vdr/style/conversion/light.hpp>
#include <vdr/style/conversion/source.hpp>
#include <vdr/style/image.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/light.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/style/style_impl.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/premultiplied_image.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vdr;
using Clock = std::chrono::steady_clock;

// StyleEditPictures asserts at compile time that this equals the fixture's frame size, so a change
// here has to go together with one there.
constexpr Size pictureSize = test::mapPictureSize;

// The ".." parts are resolved in the text alone, without looking at the disk, so the file and
// mbtiles URLs built from the result hold plain absolute paths when the fixture path is absolute.
std::string cleanPath(const std::string& path) {
    return QDir::cleanPath(QString::fromStdString(path)).toStdString();
}

const std::string& dataFolder() {
    // Computed on the first call and kept for the whole run, so the returned reference stays valid
    // for every caller.
    static const std::string folder = cleanPath(std::string(VELDRA_FIXTURES) + "/../../examples/data");
    return folder;
}

// Elevation tiles of zoom 0 and 1 with one cone at (0, 0), made once per run.
const std::string& demFolder() {
    // Being static, the folder outlives every map that reads tiles from it; QTemporaryDir deletes
    // it when the process ends.
    static QTemporaryDir folder;
    // The initialiser of a static local runs once, on the first call, so later calls skip the
    // drawing and find the tiles already on disk. It must stand after folder, whose path it writes
    // to.
    static const bool made = [] {
        constexpr int tile = 256;
        for (int z = 0; z <= 1; ++z) {
            // Tiles per side at this zoom: 1 at zoom 0 and 2 at zoom 1, so five pictures are
            // written in all.
            const int n = 1 << z;
            for (int x = 0; x < n; ++x) {
                for (int y = 0; y < n; ++y) {
                    QImage image(tile, tile, QImage::Format_RGB32);
                    for (int py = 0; py < tile; ++py) {
                        for (int px = 0; px < tile; ++px) {
                            // The pixel's centre as a fraction of the whole world, so that tiles
                            // of both zooms sample one and the same surface. At zoom 1, tile 1,
                            // pixel 0 it is (1 + 0.5 / 256) / 2, about 0.501, just right of the
                            // middle at 0.5.
                            const double u = (x + (px + 0.5) / tile) / n;
                            const double v = (y + (py + 0.5) / tile) / n;
                            const double d = std::hypot(u - 0.5, v - 0.5);
                            const double metres = std::max(0.0, 3000000 * (1 - d / 0.2));
                            const long code = std::lround((metres + 10000) * 10);
                            image.setPixel(px, py, qRgb(int(code >> 16) & 255, int(code >> 8) & 255, int(code) & 255));
                        }
                    }
                    // This runs again for every y, which does no harm, since mkpath also succeeds
                    // when the folder exists. QImage::save does not create folders, so it has to
                    // come first.
                    QDir().mkpath(folder.path() + QStringLiteral("/%1/%2").arg(z).arg(x));
                    // The z/x/y.png layout must match the tile template that preamble gives the
                    // "dem" source and the one in the source_new_url case.
                    image.save(folder.path() + QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y));
                }
            }
        }
        return true;
    }();
    static const std::string path = made ? folder.path().toStdString() : std::string();
    return path;
}

// Polygons, lines and points near (0, 0) with the properties the edits use.
std::string shapesData() {
    std::ostringstream out;
    out << R"({"type": "FeatureCollection", "features": [)";
    bool first = true;
    // Writes the comma ahead of each feature except the first, so the loops below need not know
    // which of them starts or ends the list.
    auto next = [&] {
        if (!first)
            out << ", ";
        first = false;
    };
    for (int i = 0; i < 6; ++i) {
        // The six squares form a grid of three columns and two rows. For i = 4 the centre is
        // longitude 0, latitude -8, so the square spans -5 to 5 by -13 to -3.
        const double lng = -15 + 15 * (i % 3);
        const double lat = i < 3 ? 8 : -8;
        next();
        // The ring ends on the corner it began with, as GeoJSON demands of polygons. For i = 4 the
        // feature gets id 5, kind 1 and height 300000.
        out << R"({"type": "Feature", "id": )" << i + 1 << R"(, "properties": {"kind": )" << i % 3 << R"(, "height": )"
            << (i + 1) * 60000 << R"(, "name": "P)" << i << R"("}, "geometry": {"type": "Polygon", "coordinates": [[[)"
            << lng - 5 << ", " << lat - 5 << "], [" << lng + 5 << ", " << lat - 5 << "], [" << lng + 5 << ", "
            << lat + 5 << "], [" << lng - 5 << ", " << lat + 5 << "], [" << lng - 5 << ", " << lat - 5 << "]]]}}";
    }
    // Each line zigzags through four points, which gives it two inner corners where a join can
    // show. For j = 1 it runs (-22, 0), (-6, 6), (6, 0), (22, 6).
    for (int j = 0; j < 3; ++j) {
        next();
        out << R"({"type": "Feature", "id": )" << 10 + j << R"(, "properties": {"kind": )" << j << R"(, "name": "Line )"
            << j << R"("}, "geometry": {"type": "LineString", "coordinates": [[-22, )" << -14 + 14 * j << "], [-6, "
            << -8 + 14 * j << "], [6, " << -14 + 14 * j << "], [22, " << -8 + 14 * j << "]]}}";
    }
    for (int i = 0; i < 10; ++i) {
        next();
        // Sizes run from 2 to 5, so a heatmap weight of size / 5 stays at or below 1. For i = 7
        // the point has kind 1 and size 5 and lies at longitude 0, latitude -14.
        out << R"({"type": "Feature", "id": )" << 20 + i << R"(, "properties": {"kind": )" << i % 3 << R"(, "size": )"
            << 2 + i % 4 << R"(, "name": "N)" << i << R"("}, "geometry": {"type": "Point", "coordinates": [)"
            << -18 + 9 * (i % 5) << ", " << (i < 5 ? 14 : -14) << "]}}";
    }
    out << "]}";
    return out.str();
}

// The first lines every base style shares: glyphs, sprite, instant transitions and the sources.
std::string preamble() {
    // The text stops right after the "layers" key: baseDocument appends the layer array and the
    // closing brace. Every base gets all four sources, used or not, so a layer template for any of
    // them can be added to any base. The zero transition makes a paint edit take its final value
    // at once instead of fading, and "maxzoom" 1 on "dem" matches the zooms demFolder writes.
    return R"({"version": 8, "transition": {"duration": 0, "delay": 0}, "glyphs": "file://)" + dataFolder() +
           R"(/glyphs/{fontstack}/{range}.pbf", "sprite": "file://)" + dataFolder() + R"(/sprite", "sources": {
      "shapes": {"type": "geojson", "data": )" +
           shapesData() + R"(},
      "world": {"type": "vector", "url": "mbtiles://)" +
           dataFolder() + R"(/world.mbtiles"},
      "gradient": {"type": "raster", "url": "mbtiles://)" +
           cleanPath(std::string(VELDRA_FIXTURES) + "/storage/mbtiles/raster.mbtiles") + R"(", "tileSize": 256},
      "dem": {"type": "raster-dem", "tiles": ["file://)" +
           demFolder() + R"(/{z}/{x}/{y}.png"], "tileSize": 256, "maxzoom": 1, "encoding": "ostrel"}}, "layers": )";
}

// A starting style and the camera that looks at it; the same camera serves the edited map and the
// fresh one.
struct Base {
    const char* name;
    // JSON text of the whole layer array, bottom layer first.
    const char* layers;
    double latitude;
    double longitude;
    double zoom;
    // Degrees of tilt; the extrusion base alone sets it, to 40, and the others look straight down.
    double pitch = 0;
};

// RandomCase refers to these by index and the index also goes into the random seed, so inserting
// or reordering entries changes which edits the random cases make. Hand cases refer to them by
// name. The raster base sets its fade duration to 0 so that its picture does not depend on how
// long a tile has been on screen.
const Base bases[] = {
    {"shapes", R"([
      {"id": "paper", "type": "background", "paint": {"background-color": "#f0f0e0"}},
      {"id": "fills", "type": "fill", "source": "shapes",
       "paint": {"fill-color": ["match", ["get", "kind"], 0, "#d04040", 1, "#40a040", "#4040d0"]}},
      {"id": "lines", "type": "line", "source": "shapes", "filter": ["==", ["geometry-type"], "LineString"],
       "paint": {"line-color": "#202020", "line-width": 3}},
      {"id": "dots", "type": "circle", "source": "shapes", "paint": {"circle-radius": 5, "circle-color": "#e08000"}}])",
     0, 0, 2},
    {"world", R"([
      {"id": "sea", "type": "background", "paint": {"background-color": "#a9cfe6"}},
      {"id": "countries", "type": "fill", "source": "world", "source-layer": "countries",
       "paint": {"fill-color": ["match", ["get", "mapcolor7"], 1, "#f3e3b5", 2, "#d9e8b8", 3, "#f5cfa9", "#e8e4d0"]}},
      {"id": "coast", "type": "line", "source": "world", "source-layer": "coastline",
       "paint": {"line-color": "#4f7fa6", "line-width": 1.5}},
      {"id": "tiny", "type": "circle", "source": "world", "source-layer": "tiny_countries",
       "paint": {"circle-radius": 3, "circle-color": "#e3a24c"}},
      {"id": "names", "type": "symbol", "source": "world", "source-layer": "country_labels",
       "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 11},
       "paint": {"text-color": "#5a5040", "text-halo-color": "#ffffff", "text-halo-width": 1}},
      {"id": "marks", "type": "symbol", "source": "shapes", "filter": ["==", ["geometry-type"], "Point"],
       "layout": {"icon-image": "dot", "text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"],
                  "text-size": 10, "text-anchor": "top", "text-offset": [0, 0.8]}}])",
     10, 10, 2},
    {"raster", R"([
      {"id": "paper", "type": "background", "paint": {"background-color": "#ffffff"}},
      {"id": "picture", "type": "raster", "source": "gradient", "paint": {"raster-fade-duration": 0}},
      {"id": "fills", "type": "fill", "source": "shapes", "paint": {"fill-color": "#000000", "fill-opacity": 0.5}}])",
     0, 0, 1},
    {"hillshade", R"([
      {"id": "paper", "type": "background", "paint": {"background-color": "#808080"}},
      {"id": "shade", "type": "hillshade", "source": "dem", "paint": {"hillshade-exaggeration": 0.6}},
      {"id": "lines", "type": "line", "source": "shapes", "paint": {"line-color": "#ffffff", "line-width": 2}}])",
     0, 0, 1.5},
    {"heatmap", R"([
      {"id": "paper", "type": "background", "paint": {"background-color": "#102030"}},
      {"id": "heat", "type": "heatmap", "source": "shapes", "filter": ["==", ["geometry-type"], "Point"],
       "paint": {"heatmap-radius": 30, "heatmap-weight": ["/", ["get", "size"], 5]}}])",
     0, 0, 2},
    {"extrusion", R"([
      {"id": "paper", "type": "background", "paint": {"background-color": "#e0e0e0"}},
      {"id": "blocks", "type": "fill-extrusion", "source": "shapes", "filter": ["==", ["geometry-type"], "Polygon"],
       "paint": {"fill-extrusion-color": "#8080c0", "fill-extrusion-height": ["get", "height"]}}])",
     0, 0, 2, 40},
};

CameraOptions cameraOf(const Base& base) {
    CameraOptions camera;
    // Latitude comes first here, the reverse of the longitude-first order of the GeoJSON
    // coordinates above.
    camera.center = GeoPoint(base.latitude, base.longitude);
    camera.zoom = base.zoom;
    camera.pitch = base.pitch;
    return camera;
}

// Turns a JSON fragment such as 0.5 or "none" into a value. The text "null" comes back as a JSON
// null, which StyleEditor::set takes as the order to unset.
QJsonValue parseValue(const std::string& json) {
    QJsonParseError error;
    // QJsonDocument accepts just an object or an array at the top, so the fragment is wrapped in a
    // one-element array and taken out again below.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
    // The failure is recorded but does not stop the function: after a parse error the array is
    // empty and the caller gets an undefined value.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.array().at(0);
}

// An image of one colour for the runtime image edits.
struct ImageEdit {
    std::string id;
    // Red sits in the top byte and alpha in the lowest. The bytes go unchanged into a
    // premultiplied image, so a translucent colour would have to be given already multiplied by
    // its alpha; the colours used here are all opaque.
    std::uint32_t rgba;
    // Width and height in pixels, as the image is square.
    int side;
};

// Builds a new image on each call, because addImage takes the object over and several maps need
// the same image.
std::unique_ptr<style::Image> makeImage(const ImageEdit& edit) {
    PremultipliedRgbaImage image(Size{std::uint32_t(edit.side), std::uint32_t(edit.side)});
    // The loop steps over whole pixels of four bytes each. The value 0x00a000ff becomes 0, 160, 0,
    // 255, an opaque green.
    for (std::size_t i = 0; i < image.bytes(); i += 4) {
        image.data[i] = std::uint8_t(edit.rgba >> 24);
        image.data[i + 1] = std::uint8_t(edit.rgba >> 16);
        image.data[i + 2] = std::uint8_t(edit.rgba >> 8);
        image.data[i + 3] = std::uint8_t(edit.rgba);
    }
    return std::make_unique<style::Image>(edit.id, std::move(image), 1.0f);
}

// The edited style as a document, and the same edits made on a live style when there is one.
class StyleEditor {
public:
    StyleEditor(QJsonObject& document_, style::Style* live_) : document(document_), live(live_) {}

    // Gives back a copy of the array, so a method that changes it has to store it in the document
    // again.
    QJsonArray layers() const { return document["layers"].toArray(); }
    // Finds the place of a layer by its id, or gives -1; insertLayer relies on that -1 to mean the
    // top.
    int indexOf(const std::string& id) const {
        const QJsonArray list = layers();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].toObject()["id"].toString().toStdString() == id)
                return i;
        return -1;
    }
    QJsonObject layer(const std::string& id) const { return layers()[indexOf(id)].toObject(); }

    // Paint and layout values, and the layer members filter, minzoom, maxzoom and source-layer; null unsets.
    void set(const std::string& id, const std::string& group, const std::string& name, const std::string& json) {
        // Works on copies from the inside out: the member, its group, the layer, the list. Each
        // level is written back in turn, because changing a copied QJsonObject or QJsonArray
        // leaves the document as it was.
        QJsonArray list = layers();
        const int index = indexOf(id);
        // An ASSERT leaves this method only, not its caller. That is why check and the random loop
        // ask HasFatalFailure before going on.
        ASSERT_GE(index, 0) << id;
        QJsonObject object = list[index].toObject();
        const QJsonValue value = parseValue(json);
        // With no group the name is a member of the layer object itself, such as "filter" or
        // "minzoom".
        if (group.empty()) {
            // An unset member is taken out of the document instead of being stored as null, so the
            // fresh map sees a layer that does not mention it.
            if (value.isNull())
                object.remove(QString::fromStdString(name));
            else
                object[QString::fromStdString(name)] = value;
        } else {
            QJsonObject members = object[QString::fromStdString(group)].toObject();
            if (value.isNull())
                members.remove(QString::fromStdString(name));
            else
                members[QString::fromStdString(name)] = value;
            // A group that has lost its last member goes too, so unsetting everything leaves the
            // layer as if the group had never been written.
            if (members.isEmpty())
                object.remove(QString::fromStdString(group));
            else
                object[QString::fromStdString(group)] = members;
        }
        list[index] = object;
        document["layers"] = list;
        if (!live)
            return;
        style::Layer* target = live->getLayer(id);
        ASSERT_NE(target, nullptr) << id;
        // The group is not passed on: the property name alone tells the helper what to set, and
        // "null" reaches it as text like any other value.
        test::setLayerProperty(*target, name, json);
    }

    // Into the document before the other layer, or on top without one; the index it went to, or -1 on top.
    int insertLayer(const QJsonValue& object, const std::string& before) {
        // An unknown id in before has the same effect as an empty one: the layer goes on top.
        // Callers use the returned index to make the live style do likewise.
        QJsonArray list = layers();
        const int at = before.empty() ? -1 : indexOf(before);
        if (at < 0)
            list.append(object);
        else
            list.insert(at, object);
        document["layers"] = list;
        return at;
    }

    void addLayer(const std::string& json, const std::string& before = {}) {
        // The document is edited even if the conversion below fails, but the fatal failure then
        // ends the case before any pictures are compared.
        const int at = insertLayer(parseValue(json), before);
        if (!live)
            return;
        style::conversion::ConversionError error;
        // The engine's own converter reads the text here, while the document got it through Qt's
        // parser, so both ends start from identical JSON.
        auto made = style::conversion::convertJSON<std::unique_ptr<style::Layer>>(json, error);
        ASSERT_TRUE(made) << error.message;
        // The index from the document decides the place. An id that the document does not contain
        // becomes nullopt here instead of being handed on to the live style.
        live->addLayer(std::move(*made), at < 0 ? std::nullopt : std::optional<std::string>(before));
    }

    void removeLayer(const std::string& id) {
        QJsonArray list = layers();
        const int index = indexOf(id);
        ASSERT_GE(index, 0) << id;
        list.removeAt(index);
        document["layers"] = list;
        if (live) {
            // The live style hands back the layer it removed, so a null result means that it had
            // no such layer. The returned layer is destroyed at once.
            ASSERT_TRUE(live->removeLayer(id)) << id;
        }
    }

    // To the place before the other layer, or to the top without one.
    void moveLayer(const std::string& id, const std::string& before = {}) {
        QJsonArray list = layers();
        const int index = indexOf(id);
        ASSERT_GE(index, 0) << id;
        const QJsonValue object = list[index];
        // The layer is taken out before the target is looked up, so the index fits the shortened
        // list. Moving a before c in a, b, c, d leaves b, c, d, finds c at 1 and gives b, a, c, d.
        // If before names the moved layer itself, it is no longer found and the layer lands on
        // top.
        list.removeAt(index);
        document["layers"] = list;
        const int at = insertLayer(object, before);
        if (!live)
            return;
        // The move is a removal and an addition of the same layer object, so the properties set on
        // it by earlier edits travel with it.
        auto moved = live->removeLayer(id);
        ASSERT_TRUE(moved) << id;
        live->addLayer(std::move(moved), at < 0 ? std::nullopt : std::optional<std::string>(before));
    }

    void addSource(const std::string& id, const std::string& json) {
        // Sources are an object keyed by id, unlike the layers, so they have no order to keep; an
        // entry with the same id is overwritten in the document.
        QJsonObject sources = document["sources"].toObject();
        sources[QString::fromStdString(id)] = parseValue(json);
        document["sources"] = sources;
        if (!live)
            return;
        style::conversion::ConversionError error;
        // The id is passed separately because the source's JSON does not contain it.
        auto made = style::conversion::convertJSON<std::unique_ptr<style::Source>>(json, error, id);
        ASSERT_TRUE(made) << error.message;
        live->addSource(std::move(*made));
    }

    // Callers take away the layers that use the source first: the Mutator asks usesSource, and the
    // hand cases remove those layers by name.
    void removeSource(const std::string& id) {
        QJsonObject sources = document["sources"].toObject();
        sources.remove(QString::fromStdString(id));
        document["sources"] = sources;
        if (live) {
            ASSERT_TRUE(live->removeSource(id)) << id;
        }
    }

    void setLight(const std::string& json) {
        // The whole light member is replaced, so values from an earlier light do not carry over
        // into the document.
        document["light"] = parseValue(json);
        if (!live)
            return;
        style::conversion::ConversionError error;
        auto light = style::conversion::convertJSON<style::Light>(json, error);
        ASSERT_TRUE(light) << error.message;
        // The light is set through the style's impl, with a fresh copy that the style then owns.
        live->impl->setLight(std::make_unique<style::Light>(*light));
    }

    // A member of the document that no runtime call reaches: from here on only the document is edited.
    void setDocumentMember(const std::string& name, const std::string& json) {
        document[QString::fromStdString(name)] = parseValue(json);
        // With live null, check drops the edited map and judges only the document loaded over the
        // base. Edits made before this call did reach the live map, but its picture is not
        // compared.
        live = nullptr;
    }

    // Looks at the current document, so layers added or removed by earlier edits are taken into
    // account.
    bool usesSource(const std::string& id) const {
        for (const auto& entry : layers())
            if (entry.toObject()["source"].toString().toStdString() == id)
                return true;
        return false;
    }

    // Belongs to the caller, who reads the result from it after the edits; it has to outlive the
    // editor.
    QJsonObject& document;
    // Not owned. Null from the start, or after setDocumentMember, means that only the document is
    // edited.
    style::Style* live;
};

// What the edits may set, per layer type: group ("paint", "layout" or "" for the layer itself), name, values.
struct Choice {
    const char* group;
    const char* name;
    // Each value is JSON text, and "null" asks for the member to be unset.
    std::vector<const char*> values;
};

// Returns what may be edited on a layer of this type, namely its own table plus the common
// choices. A type without a table makes the at call below throw.
const std::vector<Choice>& choicesFor(const std::string& type) {
    // The zoom limits are picked around the base cameras, which stand between 1 and 2: a minzoom
    // of 3 hides a layer in every base, and a maxzoom of 1.2 hides it in all but the raster base
    // at zoom 1. The order matters, because the background takes just the first entry.
    static const std::vector<Choice> common = {
        {"layout", "visibility", {R"("none")", R"("visible")"}},
        {"", "minzoom", {"0", "1", "3"}},
        {"", "maxzoom", {"1.2", "10", "24"}},
    };
    // The values use the delimiter R"j( where the JSON itself contains a closing parenthesis
    // followed by a quote, as "rgba(...)" does; a plain raw string would end there. Some
    // expressions read properties that one source has and the other lacks, such as "kind" and
    // "mapcolor7", so a choice can also leave a layer with nothing to match.
    static const std::map<std::string, std::vector<Choice>> tables = {
        {"background",
         {{"paint", "background-color", {R"("#ffffff")", R"("#203040")", R"j("rgba(200, 100, 50, 0.5)")j"}},
          {"paint", "background-opacity", {"0.5", "1", "null"}}}},
        {"fill",
         {{"paint",
           "fill-color",
           {R"("#ff0000")", R"("#2060c0")", R"(["match", ["get", "kind"], 0, "#d04040", 1, "#40d040", "#4040d0"])",
            R"(["interpolate", ["linear"], ["zoom"], 0, "#000000", 4, "#ffffff"])",
            R"(["match", ["get", "mapcolor7"], 1, "#102030", 2, "#d0d060", "#806040"])"}},
          {"paint", "fill-opacity", {"0.5", "1", R"(["case", ["==", ["get", "kind"], 1], 0.3, 0.9])", "null"}},
          {"paint", "fill-outline-color", {R"("#000000")", "null"}},
          {"paint", "fill-translate", {"[6, 4]", "null"}},
          {"paint", "fill-antialias", {"false", "null"}},
          {"",
           "filter",
           {R"(["==", ["get", "kind"], 1])", R"(["!=", ["get", "kind"], 0])", R"(["<", ["zoom"], 1.5])",
            R"(["==", ["get", "continent"], "Africa"])", R"([">=", ["to-number", ["get", "mapcolor7"]], 4])",
            R"(["==", "kind", 2])", "null"}}}},
        {"line",
         {{"paint",
           "line-color",
           {R"("#000000")", R"("#e02080")", R"(["match", ["get", "kind"], 0, "#ff0000", "#0000ff"])"}},
          {"paint", "line-width", {"1", "5", R"(["interpolate", ["linear"], ["zoom"], 0, 1, 4, 8])"}},
          {"paint", "line-opacity", {"0.5", "null"}},
          {"paint", "line-dasharray", {"[3, 2]", "null"}},
          {"paint", "line-gap-width", {"3", "null"}},
          {"paint", "line-offset", {"3", "null"}},
          {"paint", "line-blur", {"2", "null"}},
          {"layout", "line-join", {R"("miter")", R"("round")", R"("bevel")"}},
          {"layout", "line-cap", {R"("butt")", R"("round")", R"("square")"}},
          {"", "filter", {R"(["==", ["get", "kind"], 1])", R"([">=", ["zoom"], 1])", "null"}}}},
        {"circle",
         {{"paint", "circle-radius", {"3", "8", R"(["+", 2, ["get", "size"]])"}},
          {"paint", "circle-color", {R"("#ff8000")", R"(["match", ["get", "kind"], 0, "#00ff00", "#ff00ff"])"}},
          {"paint", "circle-stroke-width", {"0", "2"}},
          {"paint", "circle-stroke-color", {R"("#000000")", R"("#ffffff")"}},
          {"paint", "circle-opacity", {"0.6", "null"}},
          {"paint", "circle-blur", {"0.5", "null"}},
          {"paint", "circle-translate", {"[5, -5]", "null"}},
          {"", "filter", {R"(["==", ["get", "kind"], 2])", R"(["!=", ["geometry-type"], "Point"])", "null"}}}},
        {"symbol",
         {{"layout", "text-field", {R"(["get", "name"])", R"("Veldra")", R"(["upcase", ["get", "name"]])"}},
          {"layout", "text-size", {"10", "16", R"(["interpolate", ["linear"], ["zoom"], 0, 8, 4, 18])"}},
          {"layout", "text-anchor", {R"("top")", R"("center")", R"("left")"}},
          {"layout", "text-allow-overlap", {"true", "false"}},
          {"layout",
           "icon-image",
           {R"("dot")", R"("star")", R"("mark")", R"(["match", ["get", "kind"], 0, "badge", "star"])"}},
          {"layout", "icon-allow-overlap", {"true", "false"}},
          {"layout", "symbol-placement", {R"("point")", R"("line")"}},
          {"layout", "text-max-width", {"4", "10"}},
          {"layout", "icon-size", {"1", "2"}},
          {"layout", "text-transform", {R"("uppercase")", R"("none")"}},
          {"paint", "text-color", {R"("#000000")", R"("#c02020")"}},
          {"paint", "text-halo-width", {"0", "2"}},
          {"paint", "text-halo-color", {R"("#ffffff")", R"("#ffff00")"}},
          {"paint", "text-opacity", {"0.5", "null"}},
          {"paint", "icon-opacity", {"0.5", "null"}},
          {"", "filter", {R"(["==", ["get", "kind"], 1])", R"(["<", ["zoom"], 10])", "null"}}}},
        {"raster",
         {{"paint", "raster-opacity", {"0.5", "1"}},
          {"paint", "raster-hue-rotate", {"90", "null"}},
          {"paint", "raster-saturation", {"-1", "0.5", "null"}},
          {"paint", "raster-contrast", {"0.5", "null"}},
          {"paint", "raster-brightness-max", {"0.6", "null"}},
          {"paint", "raster-brightness-min", {"0.2", "null"}},
          {"paint", "raster-resampling", {R"("nearest")", "null"}}}},
        {"hillshade",
         {{"paint", "hillshade-exaggeration", {"0.2", "1"}},
          {"paint", "hillshade-shadow-color", {R"("#400000")", "null"}},
          {"paint", "hillshade-highlight-color", {R"("#ffff00")", "null"}},
          {"paint", "hillshade-accent-color", {R"("#0000ff")", "null"}},
          {"paint", "hillshade-illumination-direction", {"90", "300"}},
          {"paint", "hillshade-illumination-anchor", {R"("map")", R"("viewport")"}}}},
        {"heatmap",
         {{"paint", "heatmap-radius", {"10", "40"}},
          {"paint", "heatmap-intensity", {"0.5", "2"}},
          {"paint", "heatmap-weight", {"1", R"(["/", ["get", "size"], 5])"}},
          {"paint", "heatmap-opacity", {"0.5", "1"}},
          {"paint",
           "heatmap-color",
           {R"j(["interpolate", ["linear"], ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "#ff0000"])j", "null"}}}},
        {"fill-extrusion",
         {{"paint", "fill-extrusion-color", {R"("#a0a0ff")", R"(["match", ["get", "kind"], 0, "#ff0000", "#00ff00"])"}},
          {"paint", "fill-extrusion-height", {"0", "200000", R"(["get", "height"])"}},
          {"paint", "fill-extrusion-base", {"0", "50000"}},
          {"paint", "fill-extrusion-opacity", {"0.6", "1"}},
          {"paint", "fill-extrusion-vertical-gradient", {"false", "true"}},
          {"paint", "fill-extrusion-translate", {"[10, 0]", "null"}}}},
    };
    // A std::map keeps its elements in place when others are inserted, so a reference returned for
    // one type stays valid after a later call adds another.
    static std::map<std::string, std::vector<Choice>> merged;
    // The entry is created empty if it is missing, and inserted tells whether it still has to be
    // filled; later calls for the type return it as it is.
    auto [it, inserted] = merged.try_emplace(type);
    if (inserted) {
        it->second = tables.at(type);
        // A background layer gets visibility but neither of the zoom limits.
        if (type != "background")
            it->second.insert(it->second.end(), common.begin(), common.end());
        else
            it->second.push_back(common[0]);
    }
    return it->second;
}

// Layers the edits may add: a template per source, "%" standing for the new id.
struct Addable {
    const char* source;
    const char* json;
};

// The templates name sources that preamble gives to every base, and no edit of the Mutator removes
// one of those, so each template fits at any point of a random run.
const std::vector<Addable> addables = {
    {"shapes",
     R"({"id": "%", "type": "fill", "source": "shapes", "paint": {"fill-color": "#80ff80", "fill-opacity": 0.7}})"},
    {"shapes",
     R"({"id": "%", "type": "line", "source": "shapes", "paint": {"line-color": "#800080", "line-width": 2}})"},
    {"shapes",
     R"({"id": "%", "type": "circle", "source": "shapes", "paint": {"circle-radius": 4, "circle-color": "#00a0a0"}})"},
    {"shapes", R"({"id": "%", "type": "symbol", "source": "shapes",
                  "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 12}})"},
    {"shapes", R"({"id": "%", "type": "symbol", "source": "shapes", "layout": {"icon-image": "star"}})"},
    {"shapes", R"({"id": "%", "type": "heatmap", "source": "shapes", "paint": {"heatmap-radius": 20}})"},
    {"shapes", R"({"id": "%", "type": "fill-extrusion", "source": "shapes",
                  "paint": {"fill-extrusion-color": "#c08040", "fill-extrusion-height": 100000}})"},
    {"world", R"({"id": "%", "type": "fill", "source": "world", "source-layer": "countries",
                 "paint": {"fill-color": "#c0c0a0"}})"},
    {"world", R"({"id": "%", "type": "line", "source": "world", "source-layer": "countries",
                 "paint": {"line-color": "#604020", "line-width": 1}})"},
    {"world", R"({"id": "%", "type": "circle", "source": "world", "source-layer": "tiny_countries",
                 "paint": {"circle-radius": 5, "circle-color": "#a00000"}})"},
    {"world", R"({"id": "%", "type": "symbol", "source": "world", "source-layer": "country_labels",
                 "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 9}})"},
    {"gradient", R"({"id": "%", "type": "raster", "source": "gradient", "paint": {"raster-opacity": 0.6}})"},
    {"dem", R"({"id": "%", "type": "hillshade", "source": "dem"})"},
};

// The Mutator draws an index below 3, so the count here and that number have to change together.
const char* const lights[] = {
    R"({"anchor": "map", "color": "#ffffff", "intensity": 0.8, "position": [1.15, 90, 40]})",
    R"({"anchor": "viewport", "color": "#ff8080", "intensity": 0.3})",
    R"({"position": [1.5, 200, 60]})",
};

// Source layers of the "world" tiles; the Mutator draws an index below 4 to match the entries.
const char* const sourceLayers[] = {"countries", "coastline", "tiny_countries", "country_labels"};

// Random edits over a style: what each did, one line each.
class Mutator {
public:
    // The editor and the image list belong to check and are kept by reference, so both have to
    // outlive the Mutator.
    Mutator(unsigned seed, StyleEditor& editor_, std::vector<ImageEdit>& images_)
        : rng(seed), editor(editor_), images(images_) {}

    template <typename T>
    const T& pick(const std::vector<T>& list) {
        // The list must not be empty, for size() - 1 would then wrap round to a huge index. The
        // results of the distribution are not fixed by the standard, so a seed can give other
        // edits with another standard library.
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
    }
    // A number from 0 to n - 1; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // One roll out of 100 picks the kind of edit: below 55 sets a property, 55 to 61 removes a
    // layer, 62 to 71 adds one, 72 to 79 moves one, 80 to 84 changes a source layer, 85 to 89 adds
    // an image, 90 to 93 sets a light and the rest deals with the spare source. The text returned
    // is what a failing case prints.
    std::string step() {
        const QJsonArray list = editor.layers();
        const int roll = below(100);
        // Adding is tested first since the branches below need a layer to work on; with an empty
        // list every roll adds one.
        if (list.isEmpty() || (roll >= 62 && roll < 72)) {
            const Addable& add = pick(addables);
            std::string json = add.json;
            // The counter only goes up, so the id of a removed layer is not used again.
            const std::string id = "added-" + std::to_string(++counter);
            // Replaces the first "%" alone, which is the id in each template.
            json.replace(json.find('%'), 1, id);
            // One addition in three goes on top, the others go before a random layer. The test for
            // an empty list comes first, so below is not called with 0.
            const std::string before = list.isEmpty() || below(3) == 0
                                           ? std::string()
                                           : list[below(int(list.size()))].toObject()["id"].toString().toStdString();
            editor.addLayer(json, before);
            return "add " + id + " before '" + before + "'";
        }
        // The layer is drawn here even if the roll turns out to need none, as for an image or a
        // light, so the number of draws up to this point is the same for each of them.
        const QJsonObject layer = list[below(int(list.size()))].toObject();
        const std::string id = layer["id"].toString().toStdString();
        const std::string type = layer["type"].toString().toStdString();
        if (roll < 55) {
            const Choice& choice = pick(choicesFor(type));
            const std::string value = pick(choice.values);
            editor.set(id, choice.group, choice.name, value);
            return "set " + id + " " + choice.name + " " + value;
        }
        if (roll < 62) {
            editor.removeLayer(id);
            return "remove " + id;
        }
        // Rolls 62 to 71 have already returned, so this branch sees 72 to 79. One move in four
        // goes to the top.
        if (roll < 80) {
            const std::string before =
                below(4) == 0 ? std::string() : list[below(int(list.size()))].toObject()["id"].toString().toStdString();
            // Moving a layer before itself is skipped: moveLayer takes the layer out first, would
            // no longer find the target and would put the layer on top.
            if (before == id)
                return "nothing";
            editor.moveLayer(id, before);
            return "move " + id + " before '" + before + "'";
        }
        // Just layers of the "world" source have source layers to choose from. For any other layer
        // the rolls 80 to 84 fall through to the image branch.
        if (roll < 85 && layer["source"].toString() == "world") {
            const std::string to = sourceLayers[below(4)];
            editor.set(id, "", "source-layer", "\"" + to + "\"");
            return "source-layer of " + id + " " + to;
        }
        if (roll < 90) {
            // The shift by 0, 8 or 16 bits gives pure red, green or blue, and the last byte makes
            // it opaque: a shift by 8 gives 0x00ff00ff. The side is 8, 12 or 16. The members of a
            // braced list are evaluated from left to right, so the three draws keep their order.
            const ImageEdit image{below(2) ? "mark" : "badge", 0xff000000u >> (8 * below(3)) | 0xffu, 8 + 4 * below(3)};
            // The image is only noted here; check adds it to the map after all the style edits. It
            // has no place in the document, so each map to be compared is given the list
            // separately.
            images.push_back(image);
            return "image " + image.id;
        }
        if (roll < 94) {
            const char* light = lights[below(3)];
            editor.setLight(light);
            return std::string("light ") + light;
        }
        // A spare source with a layer of its own, or its removal once it carries none.
        const QJsonObject sources = editor.document["sources"].toObject();
        // The source is there from an earlier step. It can go once its layer has been removed by
        // some other step; until then this step does nothing.
        if (sources.contains("spare")) {
            if (!editor.usesSource("spare")) {
                editor.removeSource("spare");
                return "remove source spare";
            }
            return "nothing";
        }
        // The source goes in before the layer that refers to it. It is a wide band south of the
        // other shapes, from latitude -30 to -20.
        editor.addSource("spare", R"({"type": "geojson", "data": {"type": "Polygon",
            "coordinates": [[[-30, -30], [30, -30], [30, -20], [-30, -20], [-30, -30]]]}})");
        // The number comes from the same counter as the "added-" ids, so a spare layer made after
        // an earlier one was removed gets a new id.
        editor.addLayer(R"({"id": "spare-fill-)" + std::to_string(++counter) +
                        R"(", "type": "fill", "source": "spare", "paint": {"fill-color": "#ff00ff"}})");
        return "add source spare";
    }

    std::mt19937 rng;
    StyleEditor& editor;
    std::vector<ImageEdit>& images;
    // Number of layers created so far, which goes into their ids.
    int counter = 0;
};

// How two pictures differ: pixels off by more than the tolerance, and where.
struct Difference {
    int pixels = 0;
    // The largest channel difference found, counted even where it is within the tolerance.
    int worst = 0;
    // The box starts inside out, with left and top far beyond any picture here and right and
    // bottom at -1, so the first differing pixel sets all four sides through min and max.
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};

// The largest of the four channel differences, not their sum: (10, 20, 30, 255) against (12, 15,
// 30, 255) gives 5.
int channelOff(QRgb p, QRgb q) {
    return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                     std::abs(qAlpha(p) - qAlpha(q))});
}

Difference compare(const QImage& a, const QImage& b, int tolerance) {
    Difference d;
    // The loops follow the size of a, so b must be at least as large. All pictures here come from
    // one framebuffer size or from the same test image.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const int off = channelOff(a.pixel(x, y), b.pixel(x, y));
            d.worst = std::max(d.worst, off);
            // A difference equal to the tolerance still passes; with 3 the first one counted is 4.
            if (off > tolerance) {
                ++d.pixels;
                d.left = std::min(d.left, x);
                d.top = std::min(d.top, y);
                d.right = std::max(d.right, x);
                d.bottom = std::max(d.bottom, y);
            }
        }
    }
    return d;
}

// Every channel within this of the fresh picture's, at every pixel.
constexpr int tolerance = 3;

// Glyphs and icons sit in the shared atlas textures wherever the tiles' layouts happened to put them, in the
// order the workers finished. The rasteriser interpolates texture coordinates with a rounding that depends on
// that place, so one settled label can differ by a few levels at a few of its pixels between two maps. Such a
// difference is accepted only when the maps agree everywhere once their symbols are hidden, and the pixels
// that differ are covered by symbols in both maps, each off by little, and few of all the pixels both
// maps' symbols cover.
constexpr int samplingSpread = 16;
// A divisor: one in this many of the symbol pixels may differ, that is one percent.
constexpr int samplingShare = 100;
// This many pixels may differ however few the symbols cover, since one percent of a small label
// would round down to nothing.
constexpr int samplingFloor = 4;

// Empty when the pictures a and b differ only as the atlas places can make them; else why not.
// aBare and bBare are the same maps' pictures without symbols.
std::string symbolSamplingOnly(const QImage& a, const QImage& b, const QImage& aBare, const QImage& bBare) {
    // The pictures without symbols are judged first and by the ordinary tolerance. Any difference
    // there comes from another layer, and no count of symbol pixels may excuse it.
    const Difference bare = compare(aBare, bBare, tolerance);
    if (bare.pixels > 0)
        return std::to_string(bare.pixels) + " pixels differ without symbols too (worst " + std::to_string(bare.worst) +
               ")";
    int covered = 0;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // A pixel belongs to the symbols if hiding them changes it visibly in both maps;
            // taking the smaller change demands both. A label present in one map alone, or
            // shifted, thus leaves pixels that are not covered and is rejected.
            const bool symbol = std::min(channelOff(a.pixel(x, y), aBare.pixel(x, y)),
                                         channelOff(b.pixel(x, y), bBare.pixel(x, y))) > tolerance;
            // Covered pixels are counted whether or not they differ, because the share is taken of
            // all of them.
            covered += symbol;
            const int off = channelOff(a.pixel(x, y), b.pixel(x, y));
            if (off <= tolerance)
                continue;
            const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            // The first pixel that breaks a rule ends the search and becomes the reason given in
            // the failure text.
            if (!symbol)
                return "pixel " + where + " is not covered by symbols in both maps";
            // A difference of 16 is still accepted, one of 17 is not.
            if (off > samplingSpread)
                return "pixel " + where + " is off by " + std::to_string(off);
            ++differing;
        }
    }
    // With 1000 covered pixels up to 10 may differ. With 300 the share would be 3, so the floor of
    // 4 applies.
    if (differing > std::max(samplingFloor, covered / samplingShare))
        return std::to_string(differing) + " of the " + std::to_string(covered) + " pixels symbols cover differ";
    return {};
}

// The judge of atlas-place differences on small pictures: a block of "text" over a plain ground.
struct SamplingCase {
    const char* name;
    int changed;   // pixels of the second picture changed
    bool onText;   // inside the block, else on the ground
    // By 4 is the least that exceeds the tolerance of 3; by 40 goes beyond the spread of 16.
    int by;        // levels added to each changed pixel
    bool bareToo;  // the second map differs without symbols as well
    bool accepted;
};

// The block is 24 by 6, or 144 pixels, whose one percent rounds down to 1, so the floor decides:
// four changed pixels pass and ten fail.
TEST(SymbolSamplingOnly, AcceptsOnlyFewSmallDifferencesWhereSymbolsAre) {
    const SamplingCase cases[] = {
        {"one text pixel by 4", 1, true, 4, false, true},
        {"four text pixels by 4", 4, true, 4, false, true},
        {"one ground pixel that only the second map's symbols cover", 1, false, 4, false, false},
        {"one text pixel by 40", 1, true, 40, false, false},
        {"ten text pixels by 4", 10, true, 4, false, false},
        {"one text pixel, and the pictures without symbols differ", 1, true, 4, true, false},
    };
    for (const SamplingCase& c : cases) {
        QImage bare(32, 32, QImage::Format_ARGB32);
        bare.fill(qRgb(240, 220, 180));
        QImage a = bare;
        for (int y = 10; y < 16; ++y)
            for (int x = 4; x < 28; ++x)
                a.setPixel(x, y, qRgb(190, 40, 40));
        QImage b = a;
        QImage bBare = bare;
        for (int i = 0; i < c.changed; ++i) {
            // Every second pixel along one row. Even the tenth, at x = 22, still lies in the
            // block, which ends at x = 27.
            const int x = 4 + 2 * i;
            // Row 12 crosses the block, while row 20 lies below it. There the first picture equals
            // its bare one, so the pixel does not count as covered in both.
            const int y = c.onText ? 12 : 20;
            const QRgb p = b.pixel(x, y);
            b.setPixel(x, y, qRgb(qRed(p) + c.by, qGreen(p) + c.by, qBlue(p) + c.by));
        }
        // A single black corner pixel makes the two bare pictures differ, which has to reject the
        // case although the text difference alone would pass.
        if (c.bareToo)
            bBare.setPixel(0, 0, qRgb(0, 0, 0));
        EXPECT_EQ(symbolSamplingOnly(a, b, bare, bBare).empty(), c.accepted) << c.name;
    }
}

// The layer frame fixture's 256 x 256 framebuffer; its own renderer stays unused.
class StyleEditPictures : public test::LayerFrameFixture {
protected:
    // The sessions draw at pictureSize and readFrame reads frameSize; if the two differed, the
    // pictures would be cut off or carry stale edges.
    static_assert(frameSize.width == pictureSize.width && frameSize.height == pictureSize.height);
    QImage read() { return readFrame(); }

    static QJsonObject baseDocument(const Base& base) {
        // Closes the object that preamble left open after "layers".
        const std::string json = preamble() + base.layers + "}";
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return object;
    }
    // Each map is loaded from this text, the base included, so they all go through the same
    // serialisation. Qt sorts the members of an object by key, but the layer array keeps its
    // order, which is the drawing order.
    static std::string text(const QJsonObject& document) {
        return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
    }

    // A fresh map that loads the document and takes the images before it lays anything out.
    std::unique_ptr<test::Session> fresh(MapMode mode, const Base& base, const QJsonObject& document,
                                         const std::vector<ImageEdit>& images) {
        // The images are added in the order of the edits, so if an id occurs twice this map also
        // ends with the later one. Unlike the edited map it draws nothing in between.
        auto session = std::make_unique<test::Session>(mode, cameraOf(base), fbo);
        session->style().loadJSON(text(document));
        for (const ImageEdit& image : images)
            session->style().addImage(makeImage(image));
        return session;
    }

    // The edited map's picture against the fresh one's; saves both when they differ. A difference that the
    // places of glyphs and icons in the atlases explain is no failure: both maps are asked for their
    // pictures without symbols to tell.
    void expectSame(test::Session& editedMap, const std::optional<QImage>& edited, test::Session& freshMap,
                    const std::optional<QImage>& reference, const std::string& name, const std::string& what) {
        // Both pictures are checked before they are dereferenced below.
        ASSERT_TRUE(reference) << name;
        ASSERT_TRUE(edited) << name;
        // The common case ends here; the pictures without symbols cost further drawing and are
        // asked for only after a difference.
        const Difference d = compare(*edited, *reference, tolerance);
        if (d.pixels == 0)
            return;
        std::string failure;
        // The maps have to draw once more here, so both sessions must still be alive when this is
        // called. The pictures to compare were taken earlier and are not touched by it.
        const auto editedBare = editedMap.pictureWithoutSymbols([this] { return read(); }, failure);
        // The fresh map is asked only if the edited one succeeded, so failure keeps the reason of
        // the first that went wrong.
        const auto freshBare =
            editedBare ? freshMap.pictureWithoutSymbols([this] { return read(); }, failure) : std::optional<QImage>();
        // Either the verdict on the four pictures or, if one of the bare ones could not be had,
        // the reason for that.
        const std::string why =
            editedBare && freshBare ? symbolSamplingOnly(*edited, *reference, *editedBare, *freshBare) : failure;
        if (why.empty())
            return;
        save(*edited, "veldra_edit_" + name + "_edited");
        save(*reference, "veldra_edit_" + name + "_fresh");
        // This failure is not fatal, so check goes on and still compares the reloaded map.
        ADD_FAILURE() << name << ": " << d.pixels << " pixels differ (worst " << d.worst << ") in x " << d.left << ".."
                      << d.right << ", y " << d.top << ".." << d.bottom
                      << ", not as atlas places can make them: " << why << "; after\n"
                      << what;
    }

    // A session with the base loaded, settled (a still drawn in static mode) or with its tiles still loading.
    std::unique_ptr<test::Session> startFrom(MapMode mode, const Base& base, const QJsonObject& start,
                                             bool whileLoading) {
        // Called twice by check with the same arguments, so that live edits and reloading set out
        // from the same state.
        auto session = std::make_unique<test::Session>(mode, cameraOf(base), fbo);
        session->style().loadJSON(text(start));
        if (whileLoading) {
            // Returns without waiting, so the edits that follow meet tiles which are still on
            // their way.
            session->startLoading();
        } else if (mode == MapMode::Continuous) {
            EXPECT_TRUE(session->settle()) << "the base never settled";
        } else {
            // In static mode a still is requested, and the text that comes back is its error;
            // empty means that it was drawn.
            EXPECT_EQ(session->still(), "");
        }
        return session;
    }

    // Edits made on a live map, and the edited document loaded over the base, each against a fresh map of
    // the edited document. Edits of the document alone (glyph and sprite URLs) skip the live map.
    void check(const Base& base, MapMode mode, bool whileLoading, const std::string& name,
               const std::function<void(StyleEditor&, std::vector<ImageEdit>&)>& edit) {
        // The untouched base is kept beside the working copy, because the second half loads it
        // again after the edits have changed the document.
        const QJsonObject start = baseDocument(base);
        QJsonObject document = start;
        std::vector<ImageEdit> images;
        std::optional<QImage> edited;
        std::string failure;
        std::unique_ptr<test::Session> editedMap = startFrom(mode, base, start, whileLoading);
        StyleEditor editor(document, &editedMap->style());
        // All style edits run in one go, with no picture asked for in between, so the map has to
        // cope with the whole batch at its next update.
        edit(editor, images);
        // An ASSERT inside the editor has left only its own method. The document and the live
        // style may then disagree, and comparing them would tell nothing.
        if (HasFatalFailure())
            return;
        // Read after the edits, as setDocumentMember may have cleared the pointer.
        const bool live = editor.live != nullptr;
        // Each image once the one before it is drawn, so that later ones replace images in use.
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (i > 0) {
                std::string ignored;
                // The picture itself is thrown away; taking it makes the map lay out and draw the
                // image just added. In image_resized_under_icon the 16 pixel "mark" is on screen
                // before the 10 pixel one replaces it.
                ASSERT_TRUE(editedMap->picture([this] { return read(); }, ignored)) << name << ": " << ignored;
            }
            editedMap->style().addImage(makeImage(images[i]));
        }
        if (live) {
            edited = editedMap->picture([this] { return read(); }, failure);
            ASSERT_TRUE(edited) << name << ": " << failure;
        } else {
            // The live map never received the edit of the document member, so it has nothing to be
            // compared with.
            editedMap.reset();
        }
        const std::string what = text(document);
        // The fresh map stays alive to the end of the function, for both comparisons may ask it
        // for a picture without symbols.
        const auto freshMap = fresh(mode, base, document, images);
        const auto reference = freshMap->picture([this] { return read(); }, failure);
        ASSERT_TRUE(reference) << name << ": " << failure;
        // Saved on every run, also when nothing differs, so there is a picture to look at for each
        // case.
        save(*reference, "veldra_edit_" + name);
        if (live)
            expectSame(*editedMap, edited, *freshMap, reference, name, what);
        // The first map is released only now, since expectSame may still need it, and before the
        // next session starts to draw.
        editedMap.reset();

        // The same end reached by loading the edited document over the base.
        auto session = startFrom(mode, base, start, whileLoading);
        // The map already holds the base, drawn or still loading, when the edited document
        // replaces it, so anything left over from the base would show in the picture.
        session->style().loadJSON(what);
        // The images are not in the document and have to be added again. Here they go in together,
        // without a picture between them.
        for (const ImageEdit& image : images)
            session->style().addImage(makeImage(image));
        const auto reloaded = session->picture([this] { return read(); }, failure);
        ASSERT_TRUE(reloaded) << name << " reloaded: " << failure;
        // Compared with the same reference as the live edits, so the two ways of reaching the
        // style are held to one result.
        expectSame(*session, reloaded, *freshMap, reference, name + "_reloaded", what);
    }
};

const Base& baseNamed(const std::string& name) {
    for (const Base& base : bases)
        if (name == base.name)
            return base;
    // An unknown name yields the first base, "shapes".
    return bases[0];
}

// Seeded random edits over each base style.
struct RandomCase {
    // Index into bases.
    int base;
    unsigned seed;
};

class RandomStyleEdits : public StyleEditPictures, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(RandomStyleEdits, EndInTheFreshPicture) {
    const RandomCase c = GetParam();
    const Base& base = bases[c.base];
    // The lowest bit of the seed picks the mode and the next bit the loading state, so seeds 1 to
    // 4 cover all four pairs: 1 is static and settled, 2 continuous and loading, 3 static and
    // loading, 4 continuous and settled.
    const MapMode mode = c.seed % 2 ? MapMode::Static : MapMode::Continuous;
    const bool whileLoading = (c.seed / 2) % 2;
    // Filled inside the callback and printed after check has returned, so it has to live out here.
    std::vector<std::string> steps;
    check(base, mode, whileLoading, std::string(base.name) + "_" + std::to_string(c.seed),
          [&](StyleEditor& editor, std::vector<ImageEdit>& images) {
              // Multiplying the seed and adding the base index gives each case a stream of its
              // own: seed 2 on base 1 starts from 15839.
              Mutator mutator(c.seed * 7919u + unsigned(c.base), editor, images);
              // Between 4 and 11 steps.
              const int count = 4 + mutator.below(8);
              // Stops at the first fatal failure, so the last step in the printed list is the one
              // that failed.
              for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i)
                  steps.push_back(mutator.step());
          });
    // HasFailure also covers the failures that are not fatal, such as differing pictures.
    if (HasFailure()) {
        std::string all;
        for (const auto& s : steps)
            all += s + "\n";
        ADD_FAILURE() << "edits:\n" << all;
    }
}

std::vector<RandomCase> randomCases() {
    std::vector<RandomCase> cases;
    for (int base = 0; base < int(std::size(bases)); ++base)
        for (unsigned seed = 1; seed <= 4; ++seed)
            cases.push_back({base, seed});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bases, RandomStyleEdits, ::testing::ValuesIn(randomCases()),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                             // Gives names such as world_3. GoogleTest wants them unique and made
                             // of letters, digits and underscores, so base names must keep to that
                             // as well.
                             return std::string(bases[info.param.base].name) + "_" + std::to_string(info.param.seed);
                         });

// Sprite sheets of our own: the example sheet with its colours turned about, made once per run.
const std::string& otherSpriteFolder() {
    static QTemporaryDir folder;
    static const bool made = [] {
        QImage sheet(QString::fromStdString(dataFolder() + "/sprite.png"));
        // Brings the sheet to 32 bits with alpha, whatever format the file has, so that the
        // inversion works on colour channels and not on palette indices.
        sheet = sheet.convertToFormat(QImage::Format_ARGB32);
        // InvertRgb leaves alpha alone, so the icons keep their outlines and change only in
        // colour.
        sheet.invertPixels(QImage::InvertRgb);
        // The picture and its index share the base name "sprite", since the style gives one URL
        // without an ending for both. The index is copied unchanged because each icon keeps its
        // place in the sheet.
        return sheet.save(folder.path() + "/sprite.png") &&
               QFile::copy(QString::fromStdString(dataFolder() + "/sprite.json"), folder.path() + "/sprite.json");
    }();
    static const std::string path = made ? folder.path().toStdString() : std::string();
    return path;
}

// The example glyph ranges under another folder, copied once per run.
const std::string& otherGlyphFolder() {
    static QTemporaryDir folder;
    static const bool made = [] {
        // The folder bears the name used in "text-font" by the base styles, which takes the place
        // of {fontstack} in the glyph URL.
        const QString font = QStringLiteral("/DejaVu Sans Book");
        const QString from = QString::fromStdString(dataFolder() + "/glyphs") + font;
        if (!QDir().mkpath(folder.path() + font))
            return false;
        for (const QString& name : QDir(from).entryList(QDir::Files)) {
            // QFile::copy does not overwrite, but the folder is new and empty. The first failed
            // copy makes the returned path empty.
            if (!QFile::copy(from + "/" + name, folder.path() + font + "/" + name))
                return false;
        }
        return true;
    }();
    static const std::string path = made ? folder.path().toStdString() : std::string();
    return path;
}

// Edits picked by hand: each one a change that the renderer must follow in a way of its own.
struct HandCase {
    const char* name;
    const char* base;
    std::function<void(StyleEditor&, std::vector<ImageEdit>&)> edit;
};

// HandRun stores indices into this list, and both the runs and the test names are drawn from it. A
// name becomes part of a test name and of picture file names, so it must be unique and free of
// spaces.
const std::vector<HandCase>& handCases() {
    static const std::vector<HandCase> cases = {
        {"text_field", "world",
         [](StyleEditor& e, auto&) { e.set("names", "layout", "text-field", R"(["upcase", ["get", "name"]])"); }},
        {"text_size", "world", [](StyleEditor& e, auto&) { e.set("names", "layout", "text-size", "17"); }},
        {"icon_image", "world", [](StyleEditor& e, auto&) { e.set("marks", "layout", "icon-image", R"("star")"); }},
        {"symbol_placement", "shapes",
         [](StyleEditor& e, auto&) {
             e.addLayer(R"({"id": "along", "type": "symbol", "source": "shapes",
                 "layout": {"text-field": ["get", "name"], "text-font": ["DejaVu Sans Book"], "text-size": 14}})");
             // The layer is added with the default placement and switched to "line" by a second
             // edit in the same batch.
             e.set("along", "layout", "symbol-placement", R"("line")");
         }},
        {"line_join", "shapes",
         [](StyleEditor& e, auto&) {
             // The line is widened from 3 to 14, which makes the shape of its corners large enough
             // to show in the picture.
             e.set("lines", "paint", "line-width", "14");
             e.set("lines", "layout", "line-join", R"("round")");
         }},
        {"source_new_type", "shapes",
         [](StyleEditor& e, auto&) {
             // The layers go first, because each of them draws from the source removed next.
             for (const char* id : {"fills", "lines", "dots"})
                 e.removeLayer(id);
             e.removeSource("shapes");
             // The same source id comes back with another type, so anything the renderer kept
             // under "shapes" as GeoJSON no longer applies. The new layer also takes over the id
             // "fills" and now needs a source layer.
             e.addSource("shapes", R"({"type": "vector", "url": "mbtiles://)" + dataFolder() + R"(/world.mbtiles"})");
             e.addLayer(R"({"id": "fills", "type": "fill", "source": "shapes", "source-layer": "countries",
                            "paint": {"fill-color": "#806040"}})");
         }},
        {"source_new_url", "raster",
         [](StyleEditor& e, auto&) {
             e.removeLayer("picture");
             e.removeSource("gradient");
             // The id and the type stay while the tiles change: the elevation PNGs are read here
             // as ordinary pictures.
             e.addSource("gradient", R"({"type": "raster", "tiles": ["file://)" + demFolder() +
                                         R"(/{z}/{x}/{y}.png"], "tileSize": 256, "maxzoom": 1})");
             // Put back under "fills", where it was; on top it would hide the translucent squares.
             e.addLayer(R"({"id": "picture", "type": "raster", "source": "gradient",
                            "paint": {"raster-fade-duration": 0}})",
                        "fills");
         }},
        {"source_new_data", "shapes",
         [](StyleEditor& e, auto&) {
             for (const char* id : {"fills", "lines", "dots"})
                 e.removeLayer(id);
             e.removeSource("shapes");
             // A single triangle takes the place of all the features, under the same source id and
             // type.
             e.addSource("shapes", R"({"type": "geojson", "data": {"type": "Polygon",
                 "coordinates": [[[-10, -10], [10, -10], [0, 10], [-10, -10]]]}})");
             e.addLayer(R"({"id": "fills", "type": "fill", "source": "shapes", "paint": {"fill-color": "#2080ff"}})");
         }},
        {"move_across_sources", "world",
         [](StyleEditor& e, auto&) {
             // The stack starts as sea, countries, coast, tiny, names, marks. The three moves turn
             // it into marks, countries, tiny, sea, names, coast, so layers of the two sources are
             // mixed anew.
             e.moveLayer("marks", "countries");
             e.moveLayer("coast");
             e.moveLayer("sea", "names");
             // The background now lies above other layers; at 0.4 they show through, so a wrong
             // order would be seen.
             e.set("sea", "paint", "background-opacity", "0.4");
         }},
        {"source_layer", "world",
         [](StyleEditor& e, auto&) {
             e.set("coast", "", "source-layer", R"("countries")");
             e.set("tiny", "", "source-layer", R"("country_labels")");
         }},
        {"layer_source", "world",
         [](StyleEditor& e, auto&) {
             e.set("tiny", "", "source", R"("shapes")");
             e.set("names", "", "source-layer", R"("countries")");
         }},
        {"zoom_filter", "shapes",
         [](StyleEditor& e, auto&) {
             // The camera stands at zoom 2, so this filter lets no fills through, while the one
             // for "dots" is met by the features of kind 1.
             e.set("fills", "", "filter", R"(["<", ["zoom"], 1.5])");
             e.set("dots", "", "filter", R"(["all", [">=", ["zoom"], 1], ["==", ["get", "kind"], 1]])");
         }},
        {"feature_state_paint", "shapes",
         [](StyleEditor& e, auto&) {
             // No state is ever set here, so "picked" falls back to false: fills turn out #00a0a0
             // and circles get radius 9. The paint still depends on each feature, which a constant
             // colour would not.
             e.set("fills", "paint", "fill-color",
                   R"(["case", ["boolean", ["feature-state", "picked"], false], "#ff0000", "#00a0a0"])");
             e.set("dots", "paint", "circle-radius",
                   R"(["case", ["boolean", ["feature-state", "picked"], false], 2, 9])");
         }},
        {"data_driven_constant_and_back", "shapes",
         [](StyleEditor& e, auto&) {
             // The fill colour goes from an expression to a constant and back to an expression,
             // and the circle radius goes the other way, from 5 through an expression to 6. The
             // last value of each is what the picture must show.
             e.set("fills", "paint", "fill-color", R"("#123456")");
             e.set("dots", "paint", "circle-radius", R"(["+", 2, ["get", "size"]])");
             e.set("fills", "paint", "fill-color", R"(["match", ["get", "kind"], 0, "#ffff00", "#00ffff"])");
             e.set("dots", "paint", "circle-radius", "6");
         }},
        {"image_resized_under_icon", "world",
         [](StyleEditor& e, std::vector<ImageEdit>& images) {
             e.set("marks", "layout", "icon-image", R"("mark")");
             // The two images share an id but not a size, so the icon's room has to change with
             // the second one. check draws the first before it adds the second.
             images.push_back({"mark", 0x00a000ffu, 16});
             images.push_back({"mark", 0xff0000ffu, 10});
         }},
        {"image_repainted_under_icon", "world",
         [](StyleEditor& e, std::vector<ImageEdit>& images) {
             e.set("marks", "layout", "icon-image", R"("mark")");
             // The same size both times, green and then blue, so nothing but the pixels changes.
             images.push_back({"mark", 0x00a000ffu, 12});
             images.push_back({"mark", 0x0000ffffu, 12});
         }},
        {"sprite_url", "world",
         [](StyleEditor& e, auto&) {
             // This has to come before the sprite edit, though both reach the document; it makes
             // the marks show an icon from the sheet that is exchanged.
             e.set("marks", "layout", "icon-image", R"("star")");
             e.setDocumentMember("sprite", "\"file://" + otherSpriteFolder() + "/sprite\"");
         }},
        {"glyph_url", "world",
         [](StyleEditor& e, auto&) {
             e.set("names", "layout", "text-size", "14");
             // The glyphs are the same files under another path, so the only visible change is the
             // text size set above.
             e.setDocumentMember("glyphs", "\"file://" + otherGlyphFolder() + "/{fontstack}/{range}.pbf\"");
         }},
        {"removed_and_added_in_one_frame", "shapes",
         [](StyleEditor& e, auto&) {
             // The id comes back with another layer type within one batch, so a renderer that
             // matched layers by id alone would carry on with a fill. It is placed before "lines",
             // its old position.
             e.removeLayer("fills");
             e.addLayer(R"({"id": "fills", "type": "line", "source": "shapes", "paint": {"line-color": "#ff0000",
                            "line-width": 4}})",
                        "lines");
             e.removeLayer("dots");
             e.addLayer(R"({"id": "dots", "type": "circle", "source": "shapes", "paint": {"circle-radius": 7,
                            "circle-color": "#0000ff"}})");
         }},
        {"visibility_and_zoom_range", "world",
         [](StyleEditor& e, auto&) {
             // Hidden and shown again before anything is drawn, so "countries" must look untouched
             // at the end. At zoom 2 the minzoom of 3 hides "names" and the maxzoom of 1.5 hides
             // "coast".
             e.set("countries", "layout", "visibility", R"("none")");
             e.set("names", "", "minzoom", "3");
             e.set("countries", "layout", "visibility", R"("visible")");
             e.set("coast", "", "maxzoom", "1.5");
         }},
        {"light", "extrusion",
         [](StyleEditor& e, auto&) {
             e.setLight(R"({"anchor": "map", "color": "#ff8080", "intensity": 0.9, "position": [1.2, 60, 50]})");
         }},
        {"hillshade_paint", "hillshade",
         [](StyleEditor& e, auto&) {
             e.set("shade", "paint", "hillshade-shadow-color", R"("#ff0000")");
             e.set("shade", "paint", "hillshade-illumination-direction", "90");
         }},
        {"heatmap_paint", "heatmap",
         [](StyleEditor& e, auto&) {
             e.set("heat", "paint", "heatmap-radius", "50");
             // Replaces a weight computed from each point's size by a constant.
             e.set("heat", "paint", "heatmap-weight", "1");
         }},
        {"raster_paint", "raster",
         [](StyleEditor& e, auto&) {
             e.set("picture", "paint", "raster-hue-rotate", "120");
             e.set("picture", "paint", "raster-opacity", "0.5");
         }},
        {"background_only", "shapes",
         [](StyleEditor& e, auto&) {
             // Leaves "paper" alone, so no source is in use any more, although "shapes" stays in
             // the style.
             for (const char* id : {"fills", "lines", "dots"})
                 e.removeLayer(id);
             e.set("paper", "paint", "background-color", R"("#304050")");
         }},
    };
    return cases;
}

// A hand-picked case in each mode, on a settled map and on one whose tiles still load.
struct HandRun {
    // Index into handCases.
    std::size_t index;
    MapMode mode;
    bool whileLoading;
};

class HandStyleEdits : public StyleEditPictures, public ::testing::WithParamInterface<HandRun> {};

TEST_P(HandStyleEdits, EndInTheFreshPicture) {
    const HandRun run = GetParam();
    const HandCase& c = handCases()[run.index];
    // The name tells the four runs of a case apart, as in light_static_loading, so their saved
    // pictures do not overwrite each other.
    check(baseNamed(c.base), run.mode, run.whileLoading,
          std::string(c.name) + (run.mode == MapMode::Continuous ? "_continuous" : "_static") +
              (run.whileLoading ? "_loading" : ""),
          c.edit);
}

std::vector<HandRun> handRuns() {
    std::vector<HandRun> runs;
    // Four runs per case: both modes, each on a settled map and on a loading one.
    for (std::size_t i = 0; i < handCases().size(); ++i)
        for (MapMode mode : {MapMode::Continuous, MapMode::Static})
            for (bool loading : {false, true})
                runs.push_back({i, mode, loading});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandStyleEdits, ::testing::ValuesIn(handRuns()),
                         [](const ::testing::TestParamInfo<HandRun>& info) {
                             // Builds the same name as the test body gives to check, so a failing
                             // test can be matched to its saved pictures.
                             return std::string(handCases()[info.param.index].name) +
                                    (info.param.mode == MapMode::Continuous ? "_continuous" : "_static") +
                                    (info.param.whileLoading ? "_loading" : "");
                         });

}  // namespace
