/*
 * Checks offline region definitions and converts them to JSON text and back. Encoding does not
 * validate, so a new definition has to pass validateRegionDefinition first; decoding checks the
 * shape of the JSON, builds the definition and then runs that same validation. Both kinds of
 * definition share five fields and differ in their area: a bounds array makes a pyramid region,
 * and without one a geometry object is required. The shape checks throw runtime_error, the value
 * checks invalid_argument.
 */
#include <vdr/storage/offline_region.hpp>

#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/geo_json_writer.hpp>
#include <vdr/util/json_release.hpp>
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vdr {

namespace {

[[noreturn]] void malformed() {
    throw std::runtime_error("Malformed offline region definition");
}

constexpr std::size_t maximumDefinitionDepth = 256;

// Longitudes up to one world copy beyond the antimeridian keep regions that
// cross it; farther ones would make the tile walk visit every copy between.
constexpr double maximumLongitude = 360.0;

// Latitudes need no test: the walk limits them to the Mercator range.
bool inRange(const Point<double>& p) {
    // A longitude of 200 passes, -361 fails, and NaN fails because comparing it gives false. A NaN
    // latitude is not noticed here.
    return std::abs(p.x) <= maximumLongitude;
}

template <typename Points>
bool allInRange(const Points& points) {
    return std::all_of(points.begin(), points.end(), [](const auto& p) { return inRange(p); });
}

// Walks nested collections with a stack of its own, never recursing.
bool coordinatesInRange(const GeoGeometry& geometry) {
    // Plain pointers are enough because the geometry is not changed during the walk. A collection
    // itself answers true; its members are judged when they are popped, and the first one out of
    // range ends the walk.
    std::vector<const GeoGeometry*> pending{&geometry};
    while (!pending.empty()) {
        const GeoGeometry* g = pending.back();
        pending.pop_back();
        const bool ok = g->match(
            [](const EmptyGeometry&) { return true; }, [](const Point<double>& p) { return inRange(p); },
            [](const LineString<double>& l) { return allInRange(l); },
            [](const MultiPoint<double>& m) { return allInRange(m); },
            [](const Polygon<double>& polygon) {
                return std::all_of(polygon.begin(), polygon.end(), [](const auto& r) { return allInRange(r); });
            },
            [](const MultiLineString<double>& lines) {
                return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return allInRange(l); });
            },
            [](const MultiPolygon<double>& polygons) {
                return std::all_of(polygons.begin(), polygons.end(), [](const auto& polygon) {
                    return std::all_of(polygon.begin(), polygon.end(), [](const auto& r) { return allInRange(r); });
                });
            },
            [&](const MultiGeometry<double>& collection) {
                for (const auto& member : collection)
                    pending.push_back(&member);
                return true;
            });
        if (!ok)
            return false;
    }
    return true;
}

bool coordinatesInRange(const PyramidRegionDefinition& d) {
    return std::abs(d.bounds.west()) <= maximumLongitude && std::abs(d.bounds.east()) <= maximumLongitude;
}

bool coordinatesInRange(const GeometryRegionDefinition& d) {
    return coordinatesInRange(d.geometry);
}

template <typename Definition>
void checkValues(const Definition& d) {
    const bool minOk = std::isfinite(d.minZoom) && d.minZoom >= 0;
    // maxZoom may be infinite, meaning no upper limit, while minZoom and pixelRatio must be
    // finite. Equal zooms are valid: 5 to 5 passes, 6 to 5 does not.
    const bool maxOk = !std::isnan(d.maxZoom) && d.maxZoom >= 0 && d.maxZoom >= d.minZoom;
    const bool ratioOk = std::isfinite(d.pixelRatio) && d.pixelRatio >= 0;
    if (!minOk || !maxOk || !ratioOk || !coordinatesInRange(d))
        throw std::invalid_argument("Invalid offline region definition");
}

// Passing the size keeps zero bytes inside the text, and passing the allocator makes RapidJSON
// copy it, so the value does not depend on the lifetime of text.
JsonValue string(const std::string& text, JsonAllocator& allocator) {
    return JsonValue(text.c_str(), rapidjson::SizeType(text.size()), allocator);
}

}  // namespace

void validateRegionDefinition(const OfflineRegionDefinition& definition) {
    definition.match([](const auto& d) { checkValues(d); });
}

std::string encodeRegionDefinition(const OfflineRegionDefinition& definition) {
    JsonDocument doc;
    doc.SetObject();
    auto& allocator = doc.GetAllocator();
    definition.match([&](const auto& d) {
        doc.AddMember("style_url", string(d.styleURL, allocator), allocator);
        doc.AddMember("min_zoom", JsonValue(d.minZoom), allocator);
        // JSON has no infinity and RapidJSON's writer fails on one by default, so an unlimited
        // maxZoom is left out. decodeRegionDefinition reads the missing member as infinity again.
        if (std::isfinite(d.maxZoom))
            doc.AddMember("max_zoom", JsonValue(d.maxZoom), allocator);
        doc.AddMember("pixel_ratio", JsonValue(double(d.pixelRatio)), allocator);
        doc.AddMember("include_ideographs", JsonValue(d.includeIdeographs), allocator);
    });
    if (const auto* pyramid = definition.getIf<PyramidRegionDefinition>()) {
        JsonValue bounds(rapidjson::kArrayType);
        // This order is part of the stored format: decodeRegionDefinition reads the four numbers
        // by index as two latitude and longitude pairs.
        bounds.PushBack(pyramid->bounds.south(), allocator);
        bounds.PushBack(pyramid->bounds.west(), allocator);
        bounds.PushBack(pyramid->bounds.north(), allocator);
        bounds.PushBack(pyramid->bounds.east(), allocator);
        doc.AddMember("bounds", bounds, allocator);
    } else {
        const auto& geometry = definition.get<GeometryRegionDefinition>().geometry;
        doc.AddMember("geometry", geometryToJson(geometry, allocator), allocator);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

OfflineRegionDefinition decodeRegionDefinition(const std::string& text) {
    JsonDocument doc;
    // Declared after doc so that it is destroyed first, while doc still exists.
    const ScopedJsonRelease release(doc);
    // Iterative parsing does not use call stack for each nesting level, so very deep text can be
    // parsed before its depth is checked.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    // The same depth limit as styles: readers of the geometry recurse per level.
    if (doc.HasParseError() || !doc.IsObject() || jsonNestsDeeperThan(doc, maximumDefinitionDepth))
        malformed();

    // Read-only: RapidJSON's mutable member iterators compare ambiguously in C++20.
    const JsonValue& root = doc;
    auto member = [&](const char* name) -> const JsonValue* {
        auto it = root.FindMember(name);
        return it == root.MemberEnd() ? nullptr : &it->value;
    };
    const JsonValue* styleURL = member("style_url");
    if (!styleURL || !styleURL->IsString())
        malformed();

    // A malformed "bounds" is never read as coordinates: it is refused even
    // when a geometry is present.
    const JsonValue* bounds = member("bounds");
    const JsonValue* geometry = member("geometry");
    if (bounds) {
        if (!bounds->IsArray() || bounds->Size() != 4)
            malformed();
        for (const auto& v : bounds->GetArray()) {
            // RapidJSON's IsDouble is false for a number written as an integer: 5.0 is accepted
            // and 5 refused, here and for the zooms and pixel ratio. Doubles written by
            // encodeRegionDefinition keep a decimal point or exponent.
            if (!v.IsDouble())
                malformed();
        }
    } else if (!geometry || !geometry->IsObject()) {
        malformed();
    }
    const JsonValue* minZoom = member("min_zoom");
    if (!minZoom || !minZoom->IsDouble())
        malformed();
    const JsonValue* maxZoom = member("max_zoom");
    if (maxZoom && !maxZoom->IsDouble())
        malformed();
    const JsonValue* pixelRatio = member("pixel_ratio");
    if (!pixelRatio || !pixelRatio->IsDouble())
        malformed();
    const JsonValue* ideographs = member("include_ideographs");
    if (ideographs && !ideographs->IsBool())
        malformed();

    const std::string url(styleURL->GetString(), styleURL->GetStringLength());
    const double minZ = minZoom->GetDouble();
    const double maxZ = maxZoom ? maxZoom->GetDouble() : std::numeric_limits<double>::infinity();
    const float ratio = float(pixelRatio->GetDouble());
    const bool includeIdeographs = ideographs ? ideographs->GetBool() : true;

    OfflineRegionDefinition result;
    // If both members are present, bounds decides and the geometry is ignored.
    if (!bounds) {
        result = GeometryRegionDefinition{url, parseGeoJsonGeometry(*geometry), minZ, maxZ, ratio, includeIdeographs};
    } else {
        const auto& b = *bounds;
        // The box starts as a single point and grows to the opposite corner: [10.0, 20.0, 30.0,
        // 40.0] spans latitudes 10 to 30 and longitudes 20 to 40.
        GeoBounds box(GeoPoint(b[0].GetDouble(), b[1].GetDouble()), GeoPoint(b[0].GetDouble(), b[1].GetDouble()));
        box.extend(GeoPoint(b[2].GetDouble(), b[3].GetDouble()));
        result = PyramidRegionDefinition{url, box, minZ, maxZ, ratio, includeIdeographs};
    }
    // Correct JSON types do not make the values valid: a min_zoom of 8.0 with a max_zoom of 5.0
    // gets this far and is refused here.
    validateRegionDefinition(result);
    return result;
}

}  // namespace vdr
