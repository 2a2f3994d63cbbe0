/*
 * Converts a parsed JSON tree into geometries, features and property values by recursive descent,
 * throwing at the first mismatch. parseGeoJson picks the path from the "type" member: a collection
 * goes feature by feature through parseGeoJsonFeature, which passes its parts to the geometry and
 * property readers, and any type other than the two feature kinds is tried as a geometry. Shape
 * checks come before the reads that rely on them, because the coordinate helpers call array
 * accessors without testing again. Geometry collections, arrays and objects share one per-thread
 * nesting count that bounds the recursion.
 */
#include <vdr/util/geo_json_reader.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>
#include <string>

namespace vdr {

namespace {

using Point = vdr::Point<double>;
using LineString = vdr::LineString<double>;
using LinearRing = vdr::LinearRing<double>;
using Polygon = vdr::Polygon<double>;
using MultiPoint = vdr::MultiPoint<double>;
using MultiLineString = vdr::MultiLineString<double>;
using MultiPolygon = vdr::MultiPolygon<double>;
using GeometryCollection = vdr::MultiGeometry<double>;

// Being noreturn lets readCoordinates and readIdentifier end in a call to this without returning a
// value.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// Counts the levels of collections and values being read on this thread.
thread_local std::size_t nesting = 0;

// Holds one nesting level for its scope. The test comes before the increment, so level 256 is
// accepted and the next one throws with the count unchanged. Unwinding runs the destructors of the
// outer guards, so a failed parse leaves the count as it found it for the next parse on this
// thread.
struct NestingGuard {
    NestingGuard() {
        if (nesting >= maximumGeoJsonDepth) {
            fail("GeoJSON nests deeper than " + std::to_string(maximumGeoJsonDepth) + " levels");
        }
        ++nesting;
    }
    ~NestingGuard() { --nesting; }
    // A copy would decrement twice for one increment.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// The first member of that name: later duplicates are ignored.
const JsonValue* member(const JsonValue& object, const char* name) {
    // A null pointer means the member is absent; a member whose value is JSON null still gives a
    // valid pointer.
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool isType(const JsonValue& type, const char* name) {
    // Comparing with the stored length keeps a string with an embedded NUL from matching its
    // prefix.
    return type.IsString() && std::string_view(type.GetString(), type.GetStringLength()) == name;
}

// The text that leads messages about a type: the name itself, or the JSON
// text of a "type" that is not a string.
std::string typeText(const JsonValue& type) {
    if (type.IsString()) {
        return std::string(type.GetString(), type.GetStringLength());
    }
    // A type of 5, for instance, leads to the message "5 not yet implemented".
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    type.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

constexpr const char* kLineStringSize = "A line string must have two or more coordinate points.";
constexpr const char* kRingNotArray = "Coordinates must be an array of arrays, each describing a polygon.";
constexpr const char* kRingSize =
    "Polygon must be described by 4 or more coordinate points. Improper nesting can also lead to this error. "
    "Double check that the coordinates are properly nested and there are 4 or more coordinates.";

// Elements after the second are ignored: [10, 20, 5] becomes the point (10, 20).
Point readPosition(const JsonValue& value) {
    if (!value.IsArray()) {
        fail("coordinates must be an array.");
    }
    if (value.Size() < 2) {
        fail("coordinates array must have at least 2 numbers");
    }
    const JsonValue& x = value[0];
    const JsonValue& y = value[1];
    // The JSON library asserts on GetDouble of a non-number; refuse it here.
    if (!x.IsNumber() || !y.IsNumber()) {
        fail("coordinates must be numbers");
    }
    return {x.GetDouble(), y.GetDouble()};
}

// The caller must have checked that the value is an array. An empty one gives an empty result,
// which MultiPoint accepts.
template <typename Points>
Points readPositions(const JsonValue& array) {
    Points points;
    points.reserve(array.Size());
    for (const auto& position : array.GetArray()) {
        points.push_back(readPosition(position));
    }
    return points;
}

// Runs over all rings before any is converted, so a short ring is reported ahead of a bad position
// in an earlier ring. An empty list of rings passes.
void checkRings(const JsonValue& rings) {
    for (const auto& ring : rings.GetArray()) {
        if (!ring.IsArray()) {
            fail(kRingNotArray);
        }
        if (ring.Size() < 4) {
            fail(kRingSize);
        }
    }
}

// Relies on checkRings having accepted the same value.
Polygon readPolygon(const JsonValue& rings) {
    Polygon polygon;
    polygon.reserve(rings.Size());
    for (const auto& ring : rings.GetArray()) {
        polygon.push_back(readPositions<LinearRing>(ring));
    }
    return polygon;
}

// Expects coordinates to be an array, as parseGeoJsonGeometry ensures; type may be any JSON value,
// and one that is not a string matches no branch.
GeoGeometry readCoordinates(const JsonValue& type, const JsonValue& coordinates) {
    if (isType(type, "Point")) {
        return readPosition(coordinates);
    }
    if (isType(type, "MultiPoint")) {
        return readPositions<MultiPoint>(coordinates);
    }
    if (isType(type, "LineString")) {
        if (coordinates.Size() < 2) {
            fail(kLineStringSize);
        }
        return readPositions<LineString>(coordinates);
    }
    if (isType(type, "MultiLineString")) {
        // All lines are checked first, so the conversion below can take each one as an array of at
        // least two entries.
        for (const auto& line : coordinates.GetArray()) {
            if (!line.IsArray()) {
                fail(
                    "coordinates must be an array of points describing linestring or an array of arrays describing "
                    "polygons and line strings.");
            }
            if (line.Size() < 2) {
                fail(kLineStringSize);
            }
        }
        MultiLineString lines;
        lines.reserve(coordinates.Size());
        for (const auto& line : coordinates.GetArray()) {
            lines.push_back(readPositions<LineString>(line));
        }
        return lines;
    }
    if (isType(type, "Polygon")) {
        checkRings(coordinates);
        return readPolygon(coordinates);
    }
    if (isType(type, "MultiPolygon")) {
        // Depth is checked for every polygon before any ring is looked at, since checkRings needs
        // an array.
        for (const auto& polygon : coordinates.GetArray()) {
            if (!polygon.IsArray()) {
                fail("Coordinates must be nested more deeply.");
            }
        }
        for (const auto& polygon : coordinates.GetArray()) {
            checkRings(polygon);
        }
        MultiPolygon polygons;
        polygons.reserve(coordinates.Size());
        for (const auto& polygon : coordinates.GetArray()) {
            polygons.push_back(readPolygon(polygon));
        }
        return polygons;
    }
    fail(typeText(type) + " not yet implemented");
}

// The order of tests sets the stored type: 7 becomes unsigned, -7 signed, and 1.5 or an integer
// beyond 64 bits a double. An explicit null is refused, unlike an absent id.
FeatureIdentifier readIdentifier(const JsonValue& value) {
    if (value.IsUint64()) {
        return value.GetUint64();
    }
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    if (value.IsNumber()) {
        return value.GetDouble();
    }
    if (value.IsString()) {
        return std::string(value.GetString(), value.GetStringLength());
    }
    fail("Feature id must be a string or number");
}

// Recurses with parseGeoJsonValue, passing the integer order down so that nested numbers follow
// the same rule.
PropertyMap readObject(const JsonValue& object, JsonIntegerOrder order = JsonIntegerOrder::UnsignedFirst) {
    const NestingGuard guard;
    PropertyMap map;
    // Repeated keys are counted too, so this is an upper bound on the final size.
    map.reserve(object.MemberCount());
    for (const auto& entry : object.GetObject()) {
        // emplace keeps the first of repeated keys.
        map.emplace(std::string(entry.name.GetString(), entry.name.GetStringLength()),
                    parseGeoJsonValue(entry.value, order));
    }
    return map;
}

}  // namespace

// A JSON null gives a default geometry, also as an element of a collection, where it keeps its
// place.
GeoGeometry parseGeoJsonGeometry(const JsonValue& value) {
    if (value.IsNull()) {
        return {};
    }
    if (!value.IsObject()) {
        fail("Geometry must be an object");
    }
    const JsonValue* type = member(value, "type");
    if (!type) {
        fail("Geometry must have a type property");
    }
    if (isType(*type, "GeometryCollection")) {
        const JsonValue* geometries = member(value, "geometries");
        if (!geometries) {
            fail("GeometryCollection must have a geometries property");
        }
        if (!geometries->IsArray()) {
            fail("GeometryCollection geometries property must be an array");
        }
        // Taken before the loop, so each collection inside another counts one level; simple
        // geometries take none.
        const NestingGuard guard;
        GeometryCollection collection;
        collection.reserve(geometries->Size());
        for (const auto& geometry : geometries->GetArray()) {
            collection.push_back(parseGeoJsonGeometry(geometry));
        }
        return collection;
    }
    // Checked before the type is known to be supported, so an unknown type without coordinates
    // gets this message instead of "not yet implemented".
    const JsonValue* coordinates = member(value, "coordinates");
    if (!coordinates) {
        fail(typeText(*type) + " geometry must have a coordinates property");
    }
    if (!coordinates->IsArray()) {
        fail("coordinates property must be an array");
    }
    return readCoordinates(*type, *coordinates);
}

// Only arrays and objects take a nesting level: [[1]] uses two, a bare number none.
FeatureValue parseGeoJsonValue(const JsonValue& value, JsonIntegerOrder order) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return NullValue{};
        case rapidjson::kFalseType:
            return false;
        case rapidjson::kTrueType:
            return true;
        case rapidjson::kStringType:
            return std::string(value.GetString(), value.GetStringLength());
        case rapidjson::kArrayType: {
            const NestingGuard guard;
            FeatureValueArray array;
            array.reserve(value.Size());
            for (const auto& element : value.GetArray()) {
                array.push_back(parseGeoJsonValue(element, order));
            }
            return array;
        }
        case rapidjson::kObjectType:
            return readObject(value, order);
        case rapidjson::kNumberType:
            // A 5 becomes signed here but unsigned in the default order, and the two are unequal
            // as FeatureValues. Values above the signed 64-bit maximum fail this test and become
            // unsigned in either order.
            if (order == JsonIntegerOrder::SignedFirst && value.IsInt64()) {
                return value.GetInt64();
            }
            if (value.IsUint64()) {
                return value.GetUint64();
            }
            if (value.IsInt64()) {
                return value.GetInt64();
            }
            // Left for fractions, exponents and integers outside both 64-bit ranges.
            return value.GetDouble();
    }
    return NullValue{};
}

// A JSON null throws here; parseGeoJsonFeature filters it out before calling.
PropertyMap parseGeoJsonProperties(const JsonValue& value) {
    if (!value.IsObject()) {
        fail("properties must be an object");
    }
    return readObject(value);
}

GeoFeature parseGeoJsonFeature(const JsonValue& value) {
    if (!value.IsObject()) {
        fail("Feature must be an object");
    }
    const JsonValue* type = member(value, "type");
    if (!type) {
        fail("Feature must have a type property");
    }
    if (!isType(*type, "Feature")) {
        fail("Feature type must be Feature");
    }
    // The member is required, but its value may be null, which gives a default geometry.
    const JsonValue* geometry = member(value, "geometry");
    if (!geometry) {
        fail("Feature must have a geometry property");
    }
    GeoFeature feature;
    feature.geometry = parseGeoJsonGeometry(*geometry);
    if (const JsonValue* id = member(value, "id")) {
        feature.id = readIdentifier(*id);
    }
    // Absent and null properties both leave the map empty. The geometry's nesting levels are
    // already released, so the two depths don't add up.
    if (const JsonValue* properties = member(value, "properties"); properties && !properties->IsNull()) {
        feature.properties = parseGeoJsonProperties(*properties);
    }
    return feature;
}

GeoJSONValue parseGeoJson(const JsonValue& value) {
    if (!value.IsObject()) {
        fail("GeoJSON must be an object");
    }
    const JsonValue* type = member(value, "type");
    if (!type) {
        fail("GeoJSON must have a type property");
    }
    if (isType(*type, "FeatureCollection")) {
        const JsonValue* features = member(value, "features");
        if (!features) {
            fail("FeatureCollection must have features property");
        }
        if (!features->IsArray()) {
            fail("FeatureCollection features property must be an array");
        }
        GeoFeatureCollection collection;
        collection.reserve(features->Size());
        // One bad feature throws out of the loop and discards the whole collection.
        for (const auto& feature : features->GetArray()) {
            collection.push_back(parseGeoJsonFeature(feature));
        }
        return collection;
    }
    if (isType(*type, "Feature")) {
        return parseGeoJsonFeature(value);
    }
    // Unknown types also end here and fail with the geometry reader's messages.
    return parseGeoJsonGeometry(value);
}

}  // namespace vdr
