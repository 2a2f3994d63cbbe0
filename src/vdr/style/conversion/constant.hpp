/*
 * Declares how each supported constant type is read from a style value, by specialising Converter
 * on the target type. Fixed types are full specialisations defined in the source file, whereas
 * enumerations and lists of them are partial specialisations defined here, since they must work
 * for whichever enumeration a caller names. The list form delegates to the single form through
 * convertStyleValue, so both accept the same words.
 */
#pragma once

#include <vdr/style/sprite.hpp>
#include <vdr/style/transition_options.hpp>
#include <vdr/util/color.hpp>
#include <vdr/util/conversion.hpp>
#include <vdr/util/enum.hpp>
#include <vdr/util/geo_point.hpp>
#include <vdr/util/light_position.hpp>
#include <vdr/util/padding.hpp>
#include <vdr/util/rotation.hpp>
#include <vdr/util/style_types.hpp>
#include <vdr/util/variable_anchor_offset_collection.hpp>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Converters of constant style values. Each gives its value, or nothing with
// the error's message set; none keeps anything of its input.
namespace vdr::style::conversion {

template <>
struct Converter<bool> {
    std::optional<bool> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

template <>
struct Converter<float> {
    std::optional<float> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

template <>
struct Converter<std::string> {
    std::optional<std::string> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes text only; an array of channel numbers is refused.
template <>
struct Converter<Color> {
    std::optional<Color> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes one number or an array of one to four.
template <>
struct Converter<Padding> {
    std::optional<Padding> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// A full specialisation, so it does not meet the enumeration list below, which is enabled for
// enumeration elements only.
template <>
struct Converter<std::vector<float>> {
    std::optional<std::vector<float>> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Declared for every N but defined in the source file, which instantiates sizes 2, 3 and 4.
template <std::size_t N>
struct Converter<std::array<float, N>> {
    std::optional<std::array<float, N>> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Separate from the float template so that elements are read at double precision.
template <>
struct Converter<std::array<double, 3>> {
    std::optional<std::array<double, 3>> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes an array of exactly three numbers.
template <>
struct Converter<LightPosition> {
    std::optional<LightPosition> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

template <>
struct Converter<std::vector<std::string>> {
    std::optional<std::vector<std::string>> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes a non-empty flat array of alternating anchors and [x, y] pairs.
template <>
struct Converter<VariableAnchorOffsetCollection> {
    std::optional<VariableAnchorOffsetCollection> operator()(const ConvertibleValue& value,
                                                             ConversionError& error) const;
};

template <>
struct Converter<Sprite> {
    std::optional<Sprite> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes [longitude, latitude] in degrees, the reverse of the GeoPoint constructor's order.
template <>
struct Converter<GeoPoint> {
    std::optional<GeoPoint> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes a number of degrees and applies normalizedRotation to it.
template <>
struct Converter<Rotation> {
    std::optional<Rotation> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Takes an object whose duration and delay are in milliseconds; an empty object is accepted.
template <>
struct Converter<TransitionTiming> {
    std::optional<TransitionTiming> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// A word of the enumeration's name table.
template <typename T>
struct Converter<T, std::enable_if_t<std::is_enum_v<T>>> {
    std::optional<T> operator()(const ConvertibleValue& value, ConversionError& error) const {
        const auto text = value.toString();
        if (!text) {
            error.message = "value must be a string";
            return std::nullopt;
        }
        // An unknown word gives no value, so it is reported rather than replaced by a default.
        const auto result = Enum<T>::toEnum(*text);
        if (!result) {
            error.message = "value must be a valid enumeration value";
            return std::nullopt;
        }
        return result;
    }
};

// Lists of enumeration words ("text-variable-anchor", "text-writing-mode").
template <typename T>
struct Converter<std::vector<T>, std::enable_if_t<std::is_enum_v<T>>> {
    std::optional<std::vector<T>> operator()(const ConvertibleValue& value, ConversionError& error) const {
        if (!value.isArray()) {
            error.message = "value must be an array";
            return std::nullopt;
        }
        std::vector<T> result;
        const auto length = value.arrayLength();
        result.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            // On failure the message written for the element is kept, so a list with a bad word
            // reports "value must be a valid enumeration value".
            auto element = convertStyleValue<T>(value.arrayMember(i), error);
            if (!element)
                return std::nullopt;
            // Order and repeated words are kept, and an empty array gives an empty list.
            result.push_back(*element);
        }
        return result;
    }
};

// The rotation rule: [0, 360) stays; other angles wrap by truncated modulo.
Rotation normalizedRotation(double degrees);

}  // namespace vdr::style::conversion
