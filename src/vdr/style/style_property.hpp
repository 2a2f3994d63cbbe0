/*
 * Turns a layer's typed property value into a generic FeatureValue tagged with how it was
 * specified. makeStyleProperty asks the StyleValue which form it holds; a constant goes through
 * the constantToValue overload for its type, and an expression is serialised. Overload resolution
 * picks the conversion, and the array and vector templates call back into the same set for their
 * elements, so a new value type needs only its own overload.
 */
#pragma once

#include <vdr/style/expression/expression_value.hpp>
#include <vdr/style/property_value.hpp>
#include <vdr/util/enum.hpp>
#include <vdr/util/feature.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/rotation.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vdr::style {

// A property's value as a layer reports it.
struct StyleProperty {
    enum class Kind : std::uint8_t {
        Undefined = 0,
        Constant = 1,
        Expression = 2,
        // makeStyleProperty never returns this kind.
        Transition = 3,
    };

    FeatureValue value;
    Kind kind = Kind::Undefined;
};

// The generic (JSON) form of a constant of each property value type.
inline FeatureValue constantToValue(bool value) {
    return value;
}
inline FeatureValue constantToValue(float value) {
    return static_cast<double>(value);
}
inline FeatureValue constantToValue(double value) {
    return value;
}
inline FeatureValue constantToValue(const std::string& value) {
    return value;
}
inline FeatureValue constantToValue(const Color& value) {
    return value.serialize();
}
inline FeatureValue constantToValue(const ResolvedImage& value) {
    return value.toValue();
}
inline FeatureValue constantToValue(const Formatted& value) {
    return value.toSectionsValue();
}
inline FeatureValue constantToValue(const Padding& value) {
    return FeatureValueArray{double(value.top), double(value.right), double(value.bottom), double(value.left)};
}
inline FeatureValue constantToValue(const VariableAnchorOffsetCollection& value) {
    return value.serialize();
}
inline FeatureValue constantToValue(const Rotation& value) {
    return value.getAngle();
}
inline FeatureValue constantToValue(const LightPosition& value) {
    return FeatureValueArray{double(value.radial), double(value.azimuthal), double(value.polar)};
}
// Enums travel as their style name rather than their number; the constraint keeps this template
// away from the other types.
template <typename T>
requires std::is_enum_v<T> FeatureValue constantToValue(T value) {
    return std::string(Enum<T>::toString(value));
}
// Must stay below the scalar overloads: for elements such as float or std::string,
// argument-dependent lookup does not reach this namespace, so the call sees just what is declared
// above.
template <typename T, std::size_t N>
FeatureValue constantToValue(const std::array<T, N>& values) {
    FeatureValueArray result;
    result.reserve(N);
    for (const auto& v : values)
        result.push_back(constantToValue(v));
    return result;
}
template <typename T>
FeatureValue constantToValue(const std::vector<T>& values) {
    FeatureValueArray result;
    result.reserve(values.size());
    for (const auto& v : values)
        result.push_back(constantToValue(v));
    return result;
}

// Kind 1 with the constant's generic form, or kind 2 with the expression's
// serialisation; callers pass a value that is set.
template <typename T>
StyleProperty makeStyleProperty(const StyleValue<T>& value) {
    if (value.isConstant())
        return {constantToValue(value.asConstant()), StyleProperty::Kind::Constant};
    if (value.isExpression())
        return {value.asExpression().getExpression().serialize(), StyleProperty::Kind::Expression};
    // Neither form is held: the result has kind Undefined and a default value.
    return {};
}

}  // namespace vdr::style
