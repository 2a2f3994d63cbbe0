#pragma once

#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/operand.hpp>
#include <vdr/util/tile_data.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::style {

// A feature filter builtin whose arguments are all constants, prepared once:
// the geometry type is tested against a bit set and a property against sorted
// sets of texts and numbers, so that a test reads the feature directly
// instead of evaluating and comparing argument values. Immutable once built.
class FilterShortcut {
public:
    // Null for a call it does not cover: another builtin, or an argument that
    // is not a constant of a kind it can compare.
    static std::unique_ptr<const FilterShortcut> make(std::string_view name, const ExpressionList& arguments);

    // The builtin's result for the feature.
    bool test(const TileDataFeature& feature) const {
        if (kind == Test::GeometryType) {
            const auto type = static_cast<unsigned>(feature.getType());
            return type < 8 && ((typeBits >> type) & 1u);
        }
        if (kind == Test::Has)
            return feature.findValue(key) != nullptr;
        if (kind == Test::PropertyIn) {
            // Texts, the usual values of such a filter, are looked up here.
            const FeatureValue* property = feature.findValue(key);
            if (!property)
                return false;
            if (const std::string* text = property->getIf<std::string>())
                return hasText(*text);
            return matches(*property);
        }
        if (kind >= Test::Less && !textBound) {
            const FeatureValue* property = feature.findValue(key);
            double number;
            return property && propertyNumber(*property, number) && ordered(number, numberBound);
        }
        return testProperty(feature);
    }

    // Whether the test is of the geometry type alone, and then the types
    // that pass (bit i for type i).
    bool testsType() const { return kind == Test::GeometryType; }
    std::uint8_t typesPassing() const { return typeBits; }

private:
    // The orderings come last: test() tells them by one comparison.
    enum class Test : std::uint8_t { GeometryType, PropertyIn, Has, Less, Greater, LessEqual, GreaterEqual };

    explicit FilterShortcut(Test test_) : kind(test_) {}
    bool testProperty(const TileDataFeature& feature) const;
    bool addValue(const ExpressionValue& value);
    void seal();
    bool matches(const FeatureValue& property) const;
    bool hasText(const std::string& text) const {
        // A few texts are tried in turn: equality rejects most by their
        // length, where each step of a search compares bytes.
        if (texts.size() <= 8) {
            for (const std::string& candidate : texts) {
                if (candidate == text)
                    return true;
            }
            return false;
        }
        return hasTextSorted(text);
    }
    bool hasTextSorted(const std::string& text) const;
    template <typename T>
    bool ordered(const T& value, const T& bound) const {
        switch (kind) {
            case Test::Less:
                return value < bound;
            case Test::Greater:
                return value > bound;
            case Test::LessEqual:
                return value <= bound;
            case Test::GreaterEqual:
                return value >= bound;
            default:
                return false;
        }
    }

    Test kind;
    // Bit i is set when the type of value i passes.
    std::uint8_t typeBits = 0;
    bool passesNull = false;
    bool passesTrue = false;
    bool passesFalse = false;
    std::string key;
    std::vector<std::string> texts;
    // Never NaN, which equals nothing.
    std::vector<double> numbers;
    // The bound of an ordering: a number, or a text when `textBound` is set.
    double numberBound = 0;
    bool textBound = false;
};

}  // namespace vdr::style
