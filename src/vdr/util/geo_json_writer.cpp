/*
 * Converts GeoJSON variants into RapidJSON trees built with the caller's allocator. geoJsonToJson
 * picks the writer for what the value holds; a feature collection goes through featureToJson,
 * which calls geometryToJson and propertiesToJson for its two parts. Geometry collections and
 * nested property values recurse through these same functions. Trees grow from the bottom up:
 * PushBack and AddMember move a child into its parent and leave the source null, so a child must
 * be complete before it is added. The allocator is the only shared state, and it must outlive the
 * returned values.
 */
#include <vdr/util/geo_json_writer.hpp>

#include <rapidjson/document.h>

#include <type_traits>

namespace vdr {

namespace {

// The order is x, then y, which for geographic data is longitude first as GeoJSON expects:
// longitude 13.4, latitude 52.5 gives [13.4, 52.5].
JsonValue pointToJson(const Point<double>& point, JsonAllocator& allocator) {
    JsonValue pair(rapidjson::kArrayType);
    pair.Reserve(2, allocator);
    pair.PushBack(JsonValue(point.x), allocator);
    pair.PushBack(JsonValue(point.y), allocator);
    return pair;
}

// Points, rings and every deeper nesting of them become nested arrays.
template <typename Sequence>
JsonValue coordinatesToJson(const Sequence& sequence, JsonAllocator& allocator) {
    // The choice has to fall at compile time because Point has no size() or iterators. Each vector
    // type peels off one level until Point ends the recursion: a polygon of one ring with four
    // points becomes an array holding one array of four pairs.
    if constexpr (std::is_same_v<Sequence, Point<double>>) {
        return pointToJson(sequence, allocator);
    } else {
        JsonValue array(rapidjson::kArrayType);
        // Room for the exact count up front, so that the array does not regrow while elements are
        // added.
        array.Reserve(static_cast<rapidjson::SizeType>(sequence.size()), allocator);
        for (const auto& element : sequence) {
            array.PushBack(coordinatesToJson(element, allocator), allocator);
        }
        return array;
    }
}

// The constructor that takes an allocator copies the bytes, so the result does not depend on the
// lifetime of text. Passing the size keeps null characters inside the string instead of ending at
// the first one.
JsonValue copyString(const std::string& text, JsonAllocator& allocator) {
    return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace

// The views point at string literals and so outlive the geometry, which geometryToJson relies on.
// The return types are spelled out because the handlers must agree on one, and a bare {} has none
// to deduce.
std::string_view geometryTypeName(const GeoGeometry& geometry) {
    return geometry.match([](const EmptyGeometry&) -> std::string_view { return {}; },
                          [](const Point<double>&) -> std::string_view { return "Point"; },
                          [](const LineString<double>&) -> std::string_view { return "LineString"; },
                          [](const Polygon<double>&) -> std::string_view { return "Polygon"; },
                          [](const MultiPoint<double>&) -> std::string_view { return "MultiPoint"; },
                          [](const MultiLineString<double>&) -> std::string_view { return "MultiLineString"; },
                          [](const MultiPolygon<double>&) -> std::string_view { return "MultiPolygon"; },
                          [](const MultiGeometry<double>&) -> std::string_view { return "GeometryCollection"; });
}

JsonValue geometryToJson(const GeoGeometry& geometry, JsonAllocator& allocator) {
    // An empty geometry becomes JSON null, both as the "geometry" of a feature and as a member of
    // a collection, where it keeps its place in the array.
    if (geometry.is<EmptyGeometry>()) {
        return JsonValue();
    }
    const std::string_view name = geometryTypeName(geometry);
    JsonValue object(rapidjson::kObjectType);
    // StringRef stores only the pointer and the size. That is enough here because the name is a
    // literal; a temporary string would need copyString.
    object.AddMember("type", JsonValue(rapidjson::StringRef(name.data(), name.size())), allocator);
    // A handler for the exact type wins over the generic one, so collections get "geometries" and
    // the other shapes "coordinates". The empty handler does nothing after the return above, but
    // without it the generic one would be compiled for EmptyGeometry, which coordinatesToJson
    // cannot iterate.
    geometry.match(
        [](const EmptyGeometry&) {},
        [&](const MultiGeometry<double>& collection) {
            JsonValue members(rapidjson::kArrayType);
            members.Reserve(static_cast<rapidjson::SizeType>(collection.size()), allocator);
            for (const auto& member : collection) {
                members.PushBack(geometryToJson(member, allocator), allocator);
            }
            object.AddMember("geometries", members, allocator);
        },
        [&](const auto& shape) { object.AddMember("coordinates", coordinatesToJson(shape, allocator), allocator); });
    return object;
}

// Arrays call back into this function and maps go through propertiesToJson, so nesting is kept at
// any depth. Signed and unsigned integers stay apart from doubles: 18446744073709551615 is written
// exactly, where a double would round it.
JsonValue featureValueToJson(const FeatureValue& value, JsonAllocator& allocator) {
    return value.match([](const NullValue&) { return JsonValue(); }, [](bool b) { return JsonValue(b); },
                       [](std::uint64_t n) { return JsonValue(static_cast<uint64_t>(n)); },
                       [](std::int64_t n) { return JsonValue(static_cast<int64_t>(n)); },
                       [](double n) { return JsonValue(n); },
                       [&](const std::string& text) { return copyString(text, allocator); },
                       [&](const FeatureValueArray& array) {
                           JsonValue result(rapidjson::kArrayType);
                           result.Reserve(static_cast<rapidjson::SizeType>(array.size()), allocator);
                           for (const auto& element : array) {
                               result.PushBack(featureValueToJson(element, allocator), allocator);
                           }
                           return result;
                       },
                       [&](const PropertyMap& map) { return propertiesToJson(map, allocator); });
}

// Keys are copied as well as values, so the result holds no pointers into the map. An empty map
// gives an empty object, not null.
JsonValue propertiesToJson(const PropertyMap& properties, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    for (const auto& [key, value] : properties) {
        object.AddMember(copyString(key, allocator), featureValueToJson(value, allocator), allocator);
    }
    return object;
}

JsonValue featureToJson(const GeoFeature& feature, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember("type", "Feature", allocator);
    // A feature without an id gets no "id" member at all, rather than a null one. The NullValue
    // handler below is there only to cover that alternative in match.
    if (!feature.id.is<NullValue>()) {
        object.AddMember("id",
                         feature.id.match([](const NullValue&) { return JsonValue(); },
                                          [](std::uint64_t n) { return JsonValue(static_cast<uint64_t>(n)); },
                                          [](std::int64_t n) { return JsonValue(static_cast<int64_t>(n)); },
                                          [](double n) { return JsonValue(n); },
                                          [&](const std::string& text) { return copyString(text, allocator); }),
                         allocator);
    }
    object.AddMember("geometry", geometryToJson(feature.geometry, allocator), allocator);
    object.AddMember("properties", propertiesToJson(feature.properties, allocator), allocator);
    return object;
}

JsonValue featureCollectionToJson(const GeoFeatureCollection& features, JsonAllocator& allocator) {
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(features.size()), allocator);
    for (const auto& feature : features) {
        array.PushBack(featureToJson(feature, allocator), allocator);
    }
    JsonValue object(rapidjson::kObjectType);
    object.AddMember("type", "FeatureCollection", allocator);
    // This moves the array into the object, so it must come after the loop has filled it.
    object.AddMember("features", array, allocator);
    return object;
}

JsonValue geoJsonToJson(const GeoJSONValue& value, JsonAllocator& allocator) {
    return value.match(
        [&](const GeoGeometry& geometry) { return geometryToJson(geometry, allocator); },
        [&](const GeoFeature& feature) { return featureToJson(feature, allocator); },
        [&](const GeoFeatureCollection& features) { return featureCollectionToJson(features, allocator); });
}

}  // namespace vdr
