/*
 * Helpers that feed JSON text to a layer and compare what comes back. The setters turn the error a
 * layer may return into its message, so a test compares one string for both outcomes. expectTable
 * checks a property table against expected keys with its own hash, and stops at a wrong size or at
 * the first key it cannot find.
 */
#include "layer_test_support.hpp"

#include <vdr/util/json_convertible.hpp>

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
    // IsNumber also holds for integers, so this test must follow the two integer ones: 40 stays an
    // integer, while 2.0 becomes a double.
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

namespace {
// Written out again here so that the check does not lean on the hash it checks.
std::uint32_t fnv(std::string_view text) {
    std::uint32_t h = 2166136261u;
    // Bytes are read as unsigned; where char is signed, one above 127 would otherwise be
    // sign-extended before the xor.
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}
}  // namespace

void expectTable(std::span<const LayerPropertyEntry> table, const ExpectedKeys& expected) {
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [name, id] : expected) {
        const LayerPropertyEntry* entry = findLayerProperty(table, name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->id, id) << name;
        EXPECT_EQ(entry->hash, fnv(name)) << name;
    }
    // Starting at 1 keeps an empty table from being read before its start, and the strict
    // comparison rejects duplicate names.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& a = table[i - 1];
        const auto& b = table[i];
        EXPECT_TRUE(a.hash < b.hash || (a.hash == b.hash && std::string_view(a.name) < b.name)) << b.name;
    }
}

FeatureValue jsonValue(const std::string& json) {
    return toValue(parseJsonForTest(json));
}

}  // namespace vdr::style::test
