/*
 * FeatureValue is a tagged union that can hold arrays and maps of itself, while FeatureIdentifier
 * holds scalars only. Both add constructors that tie plain C++ literals to one fixed alternative,
 * and both compare through their variant base.
 */
#pragma once

#include <vdr/util/variant.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr {

struct NullValue {
    friend bool operator==(NullValue, NullValue) { return true; }
};

// Declared ahead so the two container aliases can name it; recursive_wrapper then lets the struct
// hold those containers while still incomplete.
struct FeatureValue;

// Keys are unique; iteration order is unspecified.
using PropertyMap = std::unordered_map<std::string, FeatureValue>;
using FeatureValueArray = std::vector<FeatureValue>;

// A feature property value, also the JSON-like value of styles and settings.
// Unsigned 1, signed 1 and 1.0 are three different values.
struct FeatureValue : ostrel::util::variant<NullValue, bool, std::uint64_t, std::int64_t, double, std::string,
                                            ostrel::util::recursive_wrapper<FeatureValueArray>,
                                            ostrel::util::recursive_wrapper<PropertyMap>> {
    using variant::variant;
    FeatureValue() = default;
    // A const char* converts to bool by a built-in conversion, which ranks before std::string, so
    // the text is wrapped explicitly.
    FeatureValue(const char* text) : variant(std::string(text)) {}
    // FeatureValue(1) holds a signed 1 and FeatureValue(1u) an unsigned 1, so the two compare
    // unequal.
    FeatureValue(int value) : variant(std::int64_t(value)) {}
    FeatureValue(unsigned value) : variant(std::uint64_t(value)) {}
    FeatureValue(FeatureValueArray array)
        : variant(ostrel::util::recursive_wrapper<FeatureValueArray>(std::move(array))) {}
    FeatureValue(PropertyMap map) : variant(ostrel::util::recursive_wrapper<PropertyMap>(std::move(map))) {}

    friend bool operator==(const FeatureValue& a, const FeatureValue& b) {
        // The casts select the base comparison; without them this operator would call itself.
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

// A feature id: null when the feature has none.
struct FeatureIdentifier : ostrel::util::variant<NullValue, std::uint64_t, std::int64_t, double, std::string> {
    using variant::variant;
    FeatureIdentifier() = default;
    FeatureIdentifier(const char* text) : variant(std::string(text)) {}
    FeatureIdentifier(int value) : variant(std::int64_t(value)) {}
    FeatureIdentifier(unsigned value) : variant(std::uint64_t(value)) {}

    friend bool operator==(const FeatureIdentifier& a, const FeatureIdentifier& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

}  // namespace vdr
