/*
 * Reads the options of a GeoJSON source from an object, starting from the defaults and overwriting
 * only the members present. Small readers handle integers and flags, and the first bad member
 * among them ends the conversion. Cluster properties come last: each pairs a map expression with a
 * reduce expression, and the set is collected aside and stored only if every entry converts. An
 * operator given as plain text is expanded into a full reduce expression before parsing.
 */
#include <vdr/style/conversion/geojson_options.hpp>

#include <vdr/style/expression/builders.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>

#include <cmath>
#include <limits>

namespace vdr::style::conversion {

namespace {

// The fraction is dropped and the number held inside the field's range, so
// that 300 for an 8-bit zoom is 255 rather than its low bits.
template <typename T>
T saturate(float number) {
    // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
    // negative numbers.
    if (!(number > 0.0f))
        return 0;
    // Compared as double because a float cannot hold the largest 32-bit values exactly. The test
    // comes before the cast, which is undefined for numbers out of range.
    const double truncated = std::trunc(double(number));
    constexpr double top = double(std::numeric_limits<T>::max());
    return truncated >= top ? std::numeric_limits<T>::max() : static_cast<T>(truncated);
}

// Reads a member that is present; false with the message when its type is wrong.
template <typename T>
bool readInteger(const ConvertibleValue& object, const char* name, T& field, const char* message,
                 ConversionError& error) {
    const auto member = object.objectMember(name);
    // An absent member is a success that leaves the field at its default.
    if (!member)
        return true;
    const auto number = member->toNumber();
    if (!number) {
        error.message = message;
        return false;
    }
    // Written only after the type check, so a failure does not change the field.
    field = saturate<T>(*number);
    return true;
}

// Same contract as readInteger: absence succeeds, and a wrong type fails without touching the
// field.
bool readBool(const ConvertibleValue& object, const char* name, bool& field, const char* message,
              ConversionError& error) {
    const auto member = object.objectMember(name);
    if (!member)
        return true;
    const auto flag = member->toBool();
    if (!flag) {
        error.message = message;
        return false;
    }
    field = *flag;
    return true;
}

// [operator, ["accumulated"], ["get", name]], built as a value tree so that
// neither text can change the shape of the expression.
std::unique_ptr<Expression> reduceExpressionFor(const std::string& op, const std::string& name) {
    // Owns the memory of the whole tree and lives until the return, so parsing has to be finished
    // within this function.
    JsonAllocator allocator;
    JsonValue accumulated(rapidjson::kArrayType);
    accumulated.PushBack(JsonValue("accumulated", allocator), allocator);
    JsonValue get(rapidjson::kArrayType);
    get.PushBack(JsonValue("get", allocator), allocator);
    // The length is passed explicitly, so a name holding a zero character is not cut short; the
    // allocator makes the tree own a copy.
    get.PushBack(JsonValue(name.data(), rapidjson::SizeType(name.size()), allocator), allocator);
    JsonValue tree(rapidjson::kArrayType);
    tree.PushBack(JsonValue(op.data(), rapidjson::SizeType(op.size()), allocator), allocator);
    // PushBack moves its argument in RapidJSON, so accumulated and get are null afterwards and
    // must not be used again.
    tree.PushBack(accumulated, allocator);
    tree.PushBack(get, allocator);
    return parseStandaloneExpression(makeJsonConvertible(tree));
}

}  // namespace

// The array holds the reduce part first and the map part second. With the name "total", ["+",
// ["get", "count"]] maps by ["get", "count"] and reduces by ["+", ["accumulated"], ["get",
// "total"]]. On failure properties is left unchanged.
bool convertClusterProperty(const std::string& name, const ConvertibleValue& value,
                            GeoJSONSourceOptions::ClusterProperties& properties, ConversionError& error) {
    if (!value.isArray() || value.arrayLength() != 2) {
        error.message = "GeoJSON source clusterProperties member must be an array with length of 2";
        return false;
    }
    // The map is parsed first, so an entry with both parts bad reports the map.
    std::shared_ptr<const Expression> map = parseStandaloneExpression(value.arrayMember(1));
    if (!map) {
        error.message = "Failed to convert GeoJSON source clusterProperties map expression";
        return false;
    }
    const ConvertibleValue reduceValue = value.arrayMember(0);
    std::shared_ptr<const Expression> reduce;
    if (reduceValue.isArray()) {
        // An array is taken as a complete reduce expression, with nothing added to it.
        reduce = parseStandaloneExpression(reduceValue);
    } else if (const auto op = reduceValue.toString()) {
        // Reads back under the property's own name, where the mapped values are found, not under
        // the name that the map expression reads.
        reduce = reduceExpressionFor(*op, name);
    } else {
        error.message = "GeoJSON source clusterProperties member must contain a valid operator";
        return false;
    }
    // Covers both forms above, so an operator text that does not parse is reported here.
    if (!reduce) {
        error.message = "Failed to convert GeoJSON source clusterProperties reduce expression";
        return false;
    }
    properties.emplace(name, std::make_pair(std::move(map), std::move(reduce)));
    return true;
}

std::optional<GeoJSONSourceOptions> Converter<GeoJSONSourceOptions>::operator()(const ConvertibleValue& value,
                                                                                ConversionError& error) const {
    GeoJSONSourceOptions options;
    if (!readInteger(value, "minzoom", options.minzoom, "GeoJSON source minzoom value must be a number", error) ||
        !readInteger(value, "maxzoom", options.maxzoom, "GeoJSON source maxzoom value must be a number", error) ||
        !readInteger(value, "buffer", options.buffer, "GeoJSON source buffer value must be a number", error))
        return std::nullopt;
    if (const auto member = value.objectMember("tolerance")) {
        const auto number = member->toNumber();
        if (!number) {
            error.message = "GeoJSON source tolerance value must be a number";
            return std::nullopt;
        }
        // Stored as read: it does not pass through saturate, so a fraction such as 0.375 is kept.
        options.tolerance = *number;
    }
    if (!readBool(value, "cluster", options.cluster, "GeoJSON source cluster value must be a boolean", error) ||
        !readInteger(value, "clusterMaxZoom", options.clusterMaxZoom,
                     "GeoJSON source clusterMaxZoom value must be a number", error) ||
        !readInteger(value, "clusterRadius", options.clusterRadius,
                     "GeoJSON source clusterRadius value must be a number", error) ||
        !readInteger(value, "clusterMinPoints", options.clusterMinPoints,
                     "GeoJSON source clusterMinPoints value must be a number", error) ||
        !readBool(value, "lineMetrics", options.lineMetrics, "GeoJSON source lineMetrics value must be a boolean",
                  error))
        return std::nullopt;

    if (const auto member = value.objectMember("clusterProperties")) {
        if (!member->isObject()) {
            error.message = "GeoJSON source clusterProperties value must be an object";
            return std::nullopt;
        }
        // Every member is tried; the last failure is the one reported.
        bool failed = false;
        // A separate set, so that the options never hold entries from a partly failed object.
        GeoJSONSourceOptions::ClusterProperties properties;
        member->eachMember(
            [&](const std::string& name, const ConvertibleValue& entry) -> std::optional<ConversionError> {
                if (!convertClusterProperty(name, entry, properties, error))
                    failed = true;
                // Returning no error lets the walk go on; failures are carried by the flag
                // instead.
                return std::nullopt;
            });
        if (failed)
            return std::nullopt;
        // Replaces the default set as a whole, so an empty object gives an empty set.
        options.clusterProperties = std::move(properties);
    }
    return options;
}

}  // namespace vdr::style::conversion
