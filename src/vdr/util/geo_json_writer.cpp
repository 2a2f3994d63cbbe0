#include <vdr/util/geo_json_writer.hpp>

#include <rapidjson/document.h>

#include <type_traits>

namespace vdr {

namespace {

JSValue pointToJson(const Point<double>& point, JSAllocator& allocator) {
    JSValue pair(rapidjson::kArrayType);
    pair.Reserve(2, allocator);
    pair.PushBack(JSValue(point.x), allocator);
    pair.PushBack(JSValue(point.y), allocator);
    return pair;
}

// Points, rings and every deeper nesting of them become nested arrays.
template <typename Sequence>
JSValue coordinatesToJson(const Sequence& sequence, JSAllocator& allocator) {
    if constexpr (std::is_same_v<Sequence, Point<double>>) {
        return pointToJson(sequence, allocator);
    } else {
        JSValue array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(sequence.size()), allocator);
        for (const auto& element : sequence) {
            array.PushBack(coordinatesToJson(element, allocator), allocator);
        }
        return array;
    }
}

JSValue copyString(const std::string& text, JSAllocator& allocator) {
    return JSValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace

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

JSValue geometryToJson(const GeoGeometry& geometry, JSAllocator& allocator) {
    if (geometry.is<EmptyGeometry>()) {
        return JSValue();
    }
    const std::string_view name = geometryTypeName(geometry);
    JSValue object(rapidjson::kObjectType);
    object.AddMember("type", JSValue(rapidjson::StringRef(name.data(), name.size())), allocator);
    geometry.match(
        [](const EmptyGeometry&) {},
        [&](const MultiGeometry<double>& collection) {
            JSValue members(rapidjson::kArrayType);
            members.Reserve(static_cast<rapidjson::SizeType>(collection.size()), allocator);
            for (const auto& member : collection) {
                members.PushBack(geometryToJson(member, allocator), allocator);
            }
            object.AddMember("geometries", members, allocator);
        },
        [&](const auto& shape) { object.AddMember("coordinates", coordinatesToJson(shape, allocator), allocator); });
    return object;
}

JSValue featureValueToJson(const FeatureValue& value, JSAllocator& allocator) {
    return value.match([](const NullValue&) { return JSValue(); }, [](bool b) { return JSValue(b); },
                       [](std::uint64_t n) { return JSValue(static_cast<uint64_t>(n)); },
                       [](std::int64_t n) { return JSValue(static_cast<int64_t>(n)); },
                       [](double n) { return JSValue(n); },
                       [&](const std::string& text) { return copyString(text, allocator); },
                       [&](const FeatureValueArray& array) {
                           JSValue result(rapidjson::kArrayType);
                           result.Reserve(static_cast<rapidjson::SizeType>(array.size()), allocator);
                           for (const auto& element : array) {
                               result.PushBack(featureValueToJson(element, allocator), allocator);
                           }
                           return result;
                       },
                       [&](const PropertyMap& map) { return propertiesToJson(map, allocator); });
}

JSValue propertiesToJson(const PropertyMap& properties, JSAllocator& allocator) {
    JSValue object(rapidjson::kObjectType);
    for (const auto& [key, value] : properties) {
        object.AddMember(copyString(key, allocator), featureValueToJson(value, allocator), allocator);
    }
    return object;
}

JSValue featureToJson(const GeoFeature& feature, JSAllocator& allocator) {
    JSValue object(rapidjson::kObjectType);
    object.AddMember("type", "Feature", allocator);
    if (!feature.id.is<NullValue>()) {
        object.AddMember("id",
                         feature.id.match([](const NullValue&) { return JSValue(); },
                                          [](std::uint64_t n) { return JSValue(static_cast<uint64_t>(n)); },
                                          [](std::int64_t n) { return JSValue(static_cast<int64_t>(n)); },
                                          [](double n) { return JSValue(n); },
                                          [&](const std::string& text) { return copyString(text, allocator); }),
                         allocator);
    }
    object.AddMember("geometry", geometryToJson(feature.geometry, allocator), allocator);
    object.AddMember("properties", propertiesToJson(feature.properties, allocator), allocator);
    return object;
}

JSValue featureCollectionToJson(const GeoFeatureCollection& features, JSAllocator& allocator) {
    JSValue array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(features.size()), allocator);
    for (const auto& feature : features) {
        array.PushBack(featureToJson(feature, allocator), allocator);
    }
    JSValue object(rapidjson::kObjectType);
    object.AddMember("type", "FeatureCollection", allocator);
    object.AddMember("features", array, allocator);
    return object;
}

JSValue geoJsonToJson(const GeoJSONValue& value, JSAllocator& allocator) {
    return value.match(
        [&](const GeoGeometry& geometry) { return geometryToJson(geometry, allocator); },
        [&](const GeoFeature& feature) { return featureToJson(feature, allocator); },
        [&](const GeoFeatureCollection& features) { return featureCollectionToJson(features, allocator); });
}

}  // namespace vdr
