/*
 * Ties style value types to expression types at compile time, through one ValueConverter
 * specialisation per type or family of types. expressionTypeFor asks a converter for the type to
 * expect, and expressionValueAs turns an evaluated value into the style type or gives nothing.
 * Some converters offer just one of the two directions, and using the absent one fails to compile.
 * Array converters share the helpers in detail, which accept a whole array or none of it.
 */
#pragma once

#include <vdr/style/expression/expression_value.hpp>
#include <vdr/util/enum.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/rotation.hpp>
#include <vdr/util/style_types.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vdr::style {

// The expression type of a style value type, and the way back from an
// evaluated value; a value of the wrong shape gives nothing.
template <typename T, typename Enable = void>
struct ValueConverter;

template <typename T>
ExpressionType expressionTypeFor() {
    return ValueConverter<T>::expressionType();
}

// Declared with the value type; the text form is specialised there.
template <typename T>
std::optional<T> expressionValueAs(const ExpressionValue& value) {
    // Needs a converter with fromExpressionValue; double and Collator, for example, have only the
    // type here.
    return ValueConverter<T>::fromExpressionValue(value);
}

// Alternatives held as they are.
template <typename T>
struct PlainConverter {
    static std::optional<T> fromExpressionValue(const ExpressionValue& value) {
        // T must be an alternative of ExpressionValue itself. Nothing is coerced: a number read as
        // bool gives nothing.
        if (const auto* held = value.getIf<T>())
            return *held;
        return std::nullopt;
    }
};

template <>
struct ValueConverter<float> {
    static ExpressionType expressionType() { return type::Number; }
    static std::optional<float> fromExpressionValue(const ExpressionValue& value) {
        // Numbers are held as double, so the lookup asks for double and narrows afterwards.
        if (const auto* number = value.getIf<double>())
            return util::narrowToFloat(*number);
        return std::nullopt;
    }
};
template <>
struct ValueConverter<double> {
    static ExpressionType expressionType() { return type::Number; }
};
// The way back is inherited from PlainConverter, so only the type is stated here; the converters
// below with the same base work alike.
template <>
struct ValueConverter<bool> : PlainConverter<bool> {
    static ExpressionType expressionType() { return type::Boolean; }
};
template <>
struct ValueConverter<Color> : PlainConverter<Color> {
    static ExpressionType expressionType() { return type::Color; }
};
template <>
struct ValueConverter<Padding> : PlainConverter<Padding> {
    static ExpressionType expressionType() { return type::Padding; }
};
template <>
struct ValueConverter<VariableAnchorOffsetCollection> : PlainConverter<VariableAnchorOffsetCollection> {
    static ExpressionType expressionType() { return type::VariableAnchorOffsetCollection; }
};
template <>
struct ValueConverter<Formatted> : PlainConverter<Formatted> {
    static ExpressionType expressionType() { return type::Formatted; }
};
template <>
struct ValueConverter<ResolvedImage> : PlainConverter<ResolvedImage> {
    static ExpressionType expressionType() { return type::ResolvedImage; }
};
template <>
struct ValueConverter<Collator> {
    static ExpressionType expressionType() { return type::Collator; }
};
template <>
struct ValueConverter<ExpressionValue> {
    static ExpressionType expressionType() { return type::Value; }
};
template <>
struct ValueConverter<ExpressionValueObject> {
    static ExpressionType expressionType() { return type::Object; }
};
// The type leaves both the length and the kind of the items open.
template <>
struct ValueConverter<ExpressionValueArray> {
    static ExpressionType expressionType() { return type::Array(type::Value); }
};

template <>
struct ValueConverter<Rotation> {
    static ExpressionType expressionType() { return type::Number; }
    static std::optional<Rotation> fromExpressionValue(const ExpressionValue& value) {
        // The value is narrowed before the range tests, so they judge the narrowed number and not
        // the original double.
        if (const auto* number = value.getIf<double>()) {
            // [0, 360) stays and 360 gives 0; others wrap, negatives shifted up by 360.
            const double v = util::narrowToFloat(*number);
            if (v >= 0 && v < 360)
                return Rotation(v);
            if (v == 360)
                return Rotation(0);
            // fmod keeps the sign of v: 450 gives 90 and is used as it is, while -90 stays -90 and
            // becomes 270 once 360 is added.
            const double wrapped = std::fmod(v, 360.0);
            return Rotation(v < 0 ? wrapped + 360.0 : wrapped);
        }
        return std::nullopt;
    }
};

namespace detail {
// The numbers of an array of exactly N numbers.
template <std::size_t N>
std::optional<std::array<double, N>> fixedNumbers(const ExpressionValue& value) {
    const auto* array = value.getIf<ExpressionValueArray>();
    // The length must match exactly: for N = 3, arrays of two or four numbers both give nothing.
    if (!array || array->size() != N)
        return std::nullopt;
    std::array<double, N> result{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto* number = (*array)[i].getIf<double>();
        // One item that is not a number rejects the whole array, so a caller never sees a partly
        // filled result.
        if (!number)
            return std::nullopt;
        result[i] = *number;
    }
    return result;
}

// Each element converted; the first that does not fit gives nothing.
template <typename Item, typename Convert>
std::optional<std::vector<Item>> listOf(const ExpressionValue& value, Convert convert) {
    const auto* array = value.getIf<ExpressionValueArray>();
    // Only a value that is not an array fails here; an empty array passes and gives an empty list,
    // not nothing.
    if (!array)
        return std::nullopt;
    std::vector<Item> result;
    result.reserve(array->size());
    for (const auto& element : *array) {
        std::optional<Item> item = convert(element);
        // Items already gathered are dropped: 1, 2, "a" read as floats gives nothing, not a list
        // of two.
        if (!item)
            return std::nullopt;
        result.push_back(std::move(*item));
    }
    return result;
}
}  // namespace detail

template <>
struct ValueConverter<LightPosition> {
    static ExpressionType expressionType() { return type::Array(type::Number, 3); }
    static std::optional<LightPosition> fromExpressionValue(const ExpressionValue& value) {
        // The three numbers keep their array order as the constructor arguments.
        auto numbers = detail::fixedNumbers<3>(value);
        if (!numbers)
            return std::nullopt;
        return LightPosition(float((*numbers)[0]), float((*numbers)[1]), float((*numbers)[2]));
    }
};

template <std::size_t N>
struct ValueConverter<std::array<float, N>> {
    static ExpressionType expressionType() { return type::Array(type::Number, N); }
    static std::optional<std::array<float, N>> fromExpressionValue(const ExpressionValue& value) {
        // Checked and read as doubles first, then narrowed one by one, so length and item kinds
        // are settled before any float is written.
        auto numbers = detail::fixedNumbers<N>(value);
        if (!numbers)
            return std::nullopt;
        std::array<float, N> result{};
        for (std::size_t i = 0; i < N; ++i)
            result[i] = util::narrowToFloat((*numbers)[i]);
        return result;
    }
};

// Has only the way back, so expressionTypeFor does not compile for this type. The numbers stay
// double, without narrowing.
template <>
struct ValueConverter<std::array<double, 3>> {
    static std::optional<std::array<double, 3>> fromExpressionValue(const ExpressionValue& value) {
        return detail::fixedNumbers<3>(value);
    }
};

// Goes the other way from its neighbours: it states the type and builds an expression array of
// four numbers, but cannot read one back.
template <>
struct ValueConverter<std::array<double, 4>> {
    static ExpressionType expressionType() { return type::Array(type::Number, 4); }
    static ExpressionValue toExpressionValue(const std::array<double, 4>& value) {
        return ExpressionValueArray(value.begin(), value.end());
    }
};

template <>
struct ValueConverter<std::string> {
    static ExpressionType expressionType() { return type::String; }
    static std::optional<std::string> fromExpressionValue(const ExpressionValue& value) {
        // Only text is accepted; a number is not turned into its written form.
        if (const auto* text = value.getIf<std::string>())
            return *text;
        return std::nullopt;
    }
};

// Chosen for enum types through the Enable parameter, which is void just for them. They appear in
// expressions as strings, so the type cannot tell which names are valid.
template <typename T>
struct ValueConverter<T, std::enable_if_t<std::is_enum_v<T>>> {
    static ExpressionType expressionType() { return type::String; }
    static std::optional<T> fromExpressionValue(const ExpressionValue& value) {
        const auto* text = value.getIf<std::string>();
        // toEnum decides which names count; a value that is not text gives nothing without asking
        // it.
        return text ? Enum<T>::toEnum(*text) : std::nullopt;
    }
};

// No length in the type, unlike the fixed arrays above, so any number of items fits. Each goes
// through the float converter and is narrowed there.
template <>
struct ValueConverter<std::vector<float>> {
    static ExpressionType expressionType() { return type::Array(type::Number); }
    static std::optional<std::vector<float>> fromExpressionValue(const ExpressionValue& value) {
        return detail::listOf<float>(value, ValueConverter<float>::fromExpressionValue);
    }
};

template <>
struct ValueConverter<std::vector<std::string>> {
    static ExpressionType expressionType() { return type::Array(type::String); }
    static std::optional<std::vector<std::string>> fromExpressionValue(const ExpressionValue& value) {
        return detail::listOf<std::string>(value, ValueConverter<std::string>::fromExpressionValue);
    }
};

// Covers lists of enums only; float and string lists have their own specialisations above. A
// single name that toEnum gives nothing for makes the whole list give nothing.
template <typename T>
requires std::is_enum_v<T>
struct ValueConverter<std::vector<T>> {
    static ExpressionType expressionType() { return type::Array(type::String); }
    static std::optional<std::vector<T>> fromExpressionValue(const ExpressionValue& value) {
        return detail::listOf<T>(value, ValueConverter<T>::fromExpressionValue);
    }
};

}  // namespace vdr::style
