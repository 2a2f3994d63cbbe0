/*
 * Stateless helpers that a layer's code applies to one property value at a time. Unset values need
 * no test by the caller when reading back or collecting dependencies: they give an empty
 * StyleProperty or zero bits. The table check stands apart from these, as it looks at the property
 * table and not at values.
 */
#pragma once

// What the generated layer types share: reading values back, comparing them
// for layouts and writing layout text.

#include <vdr/style/color_ramp_style_value.hpp>
#include <vdr/style/conversion/stringify_property.hpp>
#include <vdr/style/expression/expression.hpp>
#include <vdr/style/expression/expression_value.hpp>
#include <vdr/style/layer.hpp>
#include <vdr/style/property_value.hpp>
#include <vdr/style/style_property.hpp>
#include <vdr/style/transition_options.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vdr::style {

// Can run at compile time, so a badly ordered table can stop the build. Each stored hash must
// equal the hash of its name, and entries must rise by hash, then by name where hashes are equal.
// Both comparisons are strict, so a duplicate entry fails. With hashes 5, 9, 9 the table passes
// only if the third name sorts after the second.
template <std::size_t N>
constexpr bool propertyTableIsSorted(const LayerPropertyEntry (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].hash != util::fnv1a(table[i].name))
            return false;
        if (i > 0 && !(table[i - 1].hash < table[i].hash ||
                       (table[i - 1].hash == table[i].hash &&
                        std::string_view(table[i - 1].name) < std::string_view(table[i].name))))
            return false;
    }
    return true;
}

// The two values differ and at least one reads feature data.
template <typename T>
bool dataDrivenDifference(const StyleValue<T>& a, const StyleValue<T>& b) {
    // Going from constant 1 to constant 2 gives false, since neither reads feature data; going
    // from constant 1 to a data-driven expression gives true. The full comparison runs only when
    // one side is data-driven.
    return (a.isDataDriven() || b.isDataDriven()) && !(a == b);
}

template <typename T>
std::uint32_t dependencyBits(const StyleValue<T>& value) {
    // Constants and undefined values give 0, which changes nothing when masks are joined with OR.
    return value.isExpression() ? value.asExpression().getExpression().getDependencies() : 0;
}

inline std::uint32_t dependencyBits(const ColorRampStyleValue& value) {
    return value.getExpression() ? value.getExpression()->getDependencies() : 0;
}

// Some values read back as expressions even when constant.
template <typename T>
StyleProperty readProperty(const StyleValue<T>& value, bool constantAsExpression) {
    // Tested first, so that the flag below cannot turn an unset property into one of kind
    // Expression.
    if (value.isUndefined())
        return {};
    StyleProperty property = makeStyleProperty(value);
    // Only the kind changes; the value made above stays as it is.
    if (constantAsExpression)
        property.kind = StyleProperty::Kind::Expression;
    return property;
}

inline StyleProperty readColorRamp(const ColorRampStyleValue& value) {
    if (!value.getExpression())
        return {};
    return {value.getExpression()->serialize(), StyleProperty::Kind::Expression};
}

inline StyleProperty readTransition(const TransitionTiming& timing) {
    if (!timing.isDefined())
        return {};
    return {serializeTransitionOptions(timing), StyleProperty::Kind::Transition};
}

// Labels are written in their expression form, a "format" array.
template <typename Writer, typename T>
void stringifyLayoutValue(Writer& writer, const StyleValue<T>& value) {
    // For other types this branch is discarded at compile time, so they need no conversion to
    // ExpressionValue. Labels given as expressions fall through to the general writer below.
    if constexpr (std::is_same_v<T, Formatted>) {
        if (value.isConstant()) {
            conversion::stringifyExpressionValue(writer, ExpressionValue(value.asConstant()));
            return;
        }
    }
    conversion::stringifyPropertyValue(writer, value);
}

}  // namespace vdr::style
