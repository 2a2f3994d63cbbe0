/*
 * Lets conversion code read a parsed JSON document through ConvertibleValue without copying the
 * tree. A view pairs the address of one document value with a shared table of operations, which
 * recover the value from the view's storage. The typed reads check the JSON type first and give
 * nothing on a mismatch. Element and member access wraps the child in a new view over the same
 * table, so callers descend view by view.
 */
#pragma once

// Include only from .cpp files: this pulls in the JSON document library.
#include <vdr/util/convertible_value.hpp>

#include <vdr/util/geo_json_reader.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/rapidjson.hpp>

#include <rapidjson/document.h>

#include <cstring>
#include <exception>

namespace vdr::style::conversion {

namespace detail {

// The storage holds one pointer to a document value; the document outlives the view.
inline const JsonValue& jsonOf(const void* storage) {
    return *ConvertibleValue::storageAs<const JsonValue*>(storage);
}

// Declared ahead because the table's lambdas call it, while its definition needs the table's
// address.
ConvertibleValue makeJson(const JsonValue& value);

// Entries are matched by position, so their order must not change. Destroying a view does nothing,
// since it owns no part of the document. The element entry does not check its index; callers stay
// below the length, which is 0 for anything but an array.
inline const ConvertibleValueOps jsonOps = {
    [](void* source, void* destination) {
        // Copies the pointer alone, so both views then show the same document value.
        new (destination) const JsonValue*(ConvertibleValue::storageAs<const JsonValue*>(source));
    },
    [](void*) {},
    [](const void* s) { return jsonOf(s).IsNull(); },
    [](const void* s) { return jsonOf(s).IsArray(); },
    [](const void* s) -> std::uint32_t { return jsonOf(s).IsArray() ? jsonOf(s).Size() : 0; },
    [](const void* s, std::uint32_t index) { return makeJson(jsonOf(s)[index]); },
    [](const void* s) { return jsonOf(s).IsObject(); },
    [](const void* s, const char* name) -> std::optional<ConvertibleValue> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsObject())
            return std::nullopt;
        const std::size_t length = std::strlen(name);
        for (const auto& member : value.GetObject()) {
            // Comparing lengths first keeps memcmp inside both names. The first match wins: "a" in
            // {"a":1,"a":2} gives 1.
            if (member.name.GetStringLength() == length && std::memcmp(member.name.GetString(), name, length) == 0) {
                return makeJson(member.value);
            }
        }
        return std::nullopt;
    },
    [](const void* s, const MemberVisitor& visitor) -> std::optional<ConversionError> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsObject())
            return std::nullopt;
        for (const auto& member : value.GetObject()) {
            auto error =
                visitor(std::string(member.name.GetString(), member.name.GetStringLength()), makeJson(member.value));
            // The first error ends the walk and goes back to the caller; later members are not
            // visited.
            if (error)
                return error;
        }
        return std::nullopt;
    },
    [](const void* s) -> std::optional<bool> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsBool())
            return std::nullopt;
        return value.GetBool();
    },
    [](const void* s) -> std::optional<float> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsNumber())
            return std::nullopt;
        return util::narrowToFloat(value.GetDouble());
    },
    [](const void* s) -> std::optional<double> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsNumber())
            return std::nullopt;
        return value.GetDouble();
    },
    [](const void* s) -> std::optional<std::string> {
        const JsonValue& value = jsonOf(s);
        if (!value.IsString())
            return std::nullopt;
        // The explicit length keeps text after an embedded NUL.
        return std::string(value.GetString(), value.GetStringLength());
    },
    [](const void* s) -> std::optional<FeatureValue> {
        const JsonValue& value = jsonOf(s);
        switch (value.GetType()) {
            case rapidjson::kNullType:
            // A JSON null becomes false here, not an absent result.
            case rapidjson::kFalseType:
                return FeatureValue(false);
            case rapidjson::kTrueType:
                return FeatureValue(true);
            case rapidjson::kStringType:
                return FeatureValue(std::string(value.GetString(), value.GetStringLength()));
            case rapidjson::kNumberType:
                // Unsigned is tried first: 5 fits both integer types and is stored unsigned, -5 is
                // stored signed, and 5.5 falls through to double.
                if (value.IsUint64())
                    return FeatureValue(value.GetUint64());
                if (value.IsInt64())
                    return FeatureValue(value.GetInt64());
                return FeatureValue(value.GetDouble());
            default:
                return std::nullopt;
        }
    },
    [](const void* s, ConversionError& error) -> std::optional<GeoJSONValue> {
        // Exceptions stop here: the caller gets the message in error and an empty result.
        try {
            return parseGeoJson(jsonOf(s));
        } catch (const std::exception& e) {
            error.message = e.what();
            return std::nullopt;
        }
    },
    [](const void* s) -> const void* { return &jsonOf(s); },
};

inline ConvertibleValue makeJson(const JsonValue& value) {
    return ConvertibleValue(&jsonOps, &value);
}

}  // namespace detail

// The operations over a value of a parsed JSON document.
inline const ConvertibleValueOps& JsonConvertibleOps = detail::jsonOps;

// A view of a document value; the document must outlive it.
inline ConvertibleValue makeJsonConvertible(const JsonValue& value) {
    return detail::makeJson(value);
}

}  // namespace vdr::style::conversion
