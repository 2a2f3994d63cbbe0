#pragma once

#include "style_test_util.hpp"

#include <vdr/style/layer.hpp>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vdr::style::test {

// Sets a property from JSON text; the conversion's message, or "" on success.
std::string setJson(Layer& layer, const std::string& name, const std::string& json);
// Sets a property to an undefined value.
std::string setUndefined(Layer& layer, const std::string& name);

// The JSON text as a generic value (objects compare regardless of member order).
FeatureValue jsonValue(const std::string& json);

}  // namespace vdr::style::test

namespace vdr {
// Failures print values as JSON.
inline void PrintTo(const FeatureValue& value, std::ostream* os) {
    *os << style::test::stringify(value);
}
}  // namespace vdr

namespace vdr::style::test {

class CountingObserver final : public LayerObserver {
public:
    void onLayerChanged(Layer&) override { ++changes; }
    int changes = 0;
};

// A key of a property-name table with the id it must have.
using ExpectedKeys = std::vector<std::pair<std::string, std::uint32_t>>;

// Size, ids, hashes and (hash, name) order of a property-name table against the keys a type must have.
void expectTable(std::span<const LayerPropertyEntry> table, const ExpectedKeys& expected);

}  // namespace vdr::style::test
