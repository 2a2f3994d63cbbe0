/*
 * Makes a FeatureValue held in memory readable through the ConvertibleValue interface, and parses
 * JSON text into a document for tests. makeValueConvertible pairs a table of callbacks with the
 * address of the value; each callback recovers that address from the view's storage and inspects
 * the value. Array elements and map members are wrapped again by makeValueConvertible, so nested
 * data is walked without copying the containers.
 */
#include "style_test_util.hpp"

namespace vdr::style::test {

namespace {

using conversion::ConversionError;
using conversion::ConvertibleValue;
using conversion::ConvertibleValueOps;
using conversion::MemberVisitor;

// The storage holds a pointer, not the value itself, so the FeatureValue must outlive every view
// made from it.
const FeatureValue& of(const void* storage) {
    return *ConvertibleValue::storageAs<const FeatureValue*>(storage);
}

const ConvertibleValueOps valueOps = {
    [](void* source, void* destination) {
        // Copies the pointer only: both views then read the same value, and destroying one has
        // nothing to release.
        new (destination) const FeatureValue*(ConvertibleValue::storageAs<const FeatureValue*>(source));
    },
    [](void*) {},
    [](const void* s) { return of(s).is<NullValue>(); },
    [](const void* s) { return of(s).is<FeatureValueArray>(); },
    [](const void* s) -> std::uint32_t {
        const auto* array = of(s).getIf<FeatureValueArray>();
        return array ? static_cast<std::uint32_t>(array->size()) : 0;
    },
    [](const void* s, std::uint32_t index) { return makeValueConvertible(of(s).get<FeatureValueArray>()[index]); },
    [](const void* s) { return of(s).is<PropertyMap>(); },
    [](const void* s, const char* name) -> std::optional<ConvertibleValue> {
        const auto* map = of(s).getIf<PropertyMap>();
        if (!map)
            return std::nullopt;
        const auto it = map->find(name);
        if (it == map->end())
            return std::nullopt;
        return makeValueConvertible(it->second);
    },
    [](const void* s, const MemberVisitor& visitor) -> std::optional<ConversionError> {
        if (const auto* map = of(s).getIf<PropertyMap>()) {
            for (const auto& [key, member] : *map) {
                // The first error a visitor returns ends the walk; a value that is not a map
                // visits nothing and succeeds.
                if (auto error = visitor(key, makeValueConvertible(member)))
                    return error;
            }
        }
        return std::nullopt;
    },
    [](const void* s) -> std::optional<bool> {
        if (const auto* b = of(s).getIf<bool>())
            return *b;
        return std::nullopt;
    },
    [](const void* s) -> std::optional<float> {
        // Numbers are read only from the double alternative; other kinds give nullopt.
        if (const auto* d = of(s).getIf<double>())
            return static_cast<float>(*d);
        return std::nullopt;
    },
    [](const void* s) -> std::optional<double> {
        if (const auto* d = of(s).getIf<double>())
            return *d;
        return std::nullopt;
    },
    [](const void* s) -> std::optional<std::string> {
        if (const auto* text = of(s).getIf<std::string>())
            return *text;
        return std::nullopt;
    },
    [](const void* s) -> std::optional<FeatureValue> {
        if (of(s).is<FeatureValueArray>() || of(s).is<PropertyMap>())
            return std::nullopt;
        return of(s);
    },
    [](const void*, ConversionError& error) -> std::optional<GeoJSONValue> {
        error.message = "not GeoJSON";
        return std::nullopt;
    },
    [](const void* s) -> const void* { return &of(s); },
};

}  // namespace

conversion::ConvertibleValue makeValueConvertible(const FeatureValue& value) {
    return ConvertibleValue(&valueOps, &value);
}

}  // namespace vdr::style::test

#include <vdr/style/conversion/json_document.hpp>

#include <gtest/gtest.h>

namespace vdr::style::test {
JsonDocument parseJsonForTest(const std::string& json) {
    JsonDocument document;
    const auto result = conversion::parseJsonDocument(document, json, conversion::maxConversionDepth);
    // The check is not fatal, so the document is returned even after a failed parse.
    EXPECT_FALSE(result.IsError()) << json;
    return document;
}
}  // namespace vdr::style::test
