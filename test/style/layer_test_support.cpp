#include "layer_test_support.hpp"

#include <vdr/style/conversion/json_convertible.hpp>

#include <gtest/gtest.h>

namespace vdr::style::test {

std::string setJson(Layer& layer, const std::string& name, const std::string& json) {
    JsonDocument document = parseJsonForTest(json);
    auto error = layer.setProperty(name, conversion::makeJsonConvertible(document));
    return error ? error->message : "";
}

std::string setUndefined(Layer& layer, const std::string& name) {
    const FeatureValue null;
    auto error = layer.setProperty(name, makeValueConvertible(null));
    return error ? error->message : "";
}

namespace {

FeatureValue toValue(const JsonValue& json) {
    if (json.IsBool())
        return json.GetBool();
    // Integers as the style model writes them (transition milliseconds).
    if (json.IsInt64())
        return json.GetInt64();
    if (json.IsUint64())
        return json.GetUint64();
    if (json.IsNumber())
        return json.GetDouble();
    if (json.IsString())
        return std::string(json.GetString(), json.GetStringLength());
    if (json.IsArray()) {
        FeatureValueArray array;
        for (const auto& element : json.GetArray())
            array.push_back(toValue(element));
        return array;
    }
    if (json.IsObject()) {
        PropertyMap object;
        for (const auto& member : json.GetObject())
            object.emplace(member.name.GetString(), toValue(member.value));
        return object;
    }
    return {};
}

}  // namespace

FeatureValue jsonValue(const std::string& json) {
    return toValue(parseJsonForTest(json));
}

}  // namespace vdr::style::test
