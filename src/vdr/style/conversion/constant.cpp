/*
 * Turns loosely typed style values into typed constants: scalars, colours, paddings, arrays,
 * anchor offsets, coordinates, angles and transition times. A converter tests the shape of its
 * input, reads what it needs and stops at the first part that does not fit, leaving a message in
 * error. Larger converters reuse smaller ones through convertStyleValue: a padding reads a list of
 * floats, a light position an array of three floats, an anchor list the enumeration converter.
 * They hold no state, so they may be called in any order.
 */
#include <vdr/style/conversion/constant.hpp>

#include <vdr/util/string.hpp>

#include <cmath>
#include <limits>

namespace vdr::style::conversion {

// The test asks whether a boolean was present, not whether it was true: an input of false is a
// successful result.
std::optional<bool> Converter<bool>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto result = value.toBool();
    if (!result)
        error.message = "value must be a boolean";
    return result;
}

// The number is passed on as toNumber reads it; no range is applied here, so callers with limits
// must check them.
std::optional<float> Converter<float>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto result = value.toNumber();
    if (!result)
        error.message = "value must be a number";
    return result;
}

std::optional<std::string> Converter<std::string>::operator()(const ConvertibleValue& value,
                                                              ConversionError& error) const {
    // Not const, unlike the results above, so that the return can move the text instead of copying
    // it.
    auto result = value.toString();
    if (!result)
        error.message = "value must be a string";
    return result;
}

std::optional<Color> Converter<Color>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto text = value.toString();
    if (!text) {
        error.message = "value must be a string";
        return std::nullopt;
    }
    // Text that is no colour gets a message of its own, so the two failures can be told apart.
    const auto color = Color::parse(*text);
    if (!color) {
        error.message = "value must be a valid color";
        return std::nullopt;
    }
    return color;
}

// Accepts a list of any length, and an empty array gives an empty vector. One element that is not
// a number rejects the whole list; the numbers read before it are dropped.
std::optional<std::vector<float>> Converter<std::vector<float>>::operator()(const ConvertibleValue& value,
                                                                            ConversionError& error) const {
    if (!value.isArray()) {
        error.message = "value must be an array";
        return std::nullopt;
    }
    std::vector<float> result;
    const auto length = value.arrayLength();
    result.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto number = value.arrayMember(i).toNumber();
        if (!number) {
            error.message = "value must be an array of numbers";
            return std::nullopt;
        }
        result.push_back(*number);
    }
    return result;
}

// A single number goes straight to the Padding constructor, while an array goes there as a span of
// its floats.
std::optional<Padding> Converter<Padding>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    // All failures share this one message, since it already names both accepted forms.
    const auto fail = [&]() -> std::optional<Padding> {
        error.message = "value must be a number or an array of numbers (between 1 and 4 elements)";
        return std::nullopt;
    };
    if (value.isArray()) {
        const auto length = value.arrayLength();
        // Checked before any element is read, so the span given to Padding below has one to four
        // elements.
        if (length < 1 || length > 4)
            return fail();
        // On failure the list converter has already written its own message; fail() replaces it
        // with the padding one.
        const auto values = convertStyleValue<std::vector<float>>(value, error);
        if (!values)
            return fail();
        return Padding(std::span<const float>(*values));
    }
    const auto number = value.toNumber();
    if (!number)
        return fail();
    return Padding(*number);
}

namespace {

// Shared by the float and double arrays: read picks how an element is fetched and returns an
// optional. The length must be exactly N, so with N = 3 both [1, 2] and [1, 2, 3, 4] are refused
// with "value must be an array of 3 numbers".
template <typename Number, std::size_t N, typename Read>
std::optional<std::array<Number, N>> convertFixedArray(const ConvertibleValue& value, ConversionError& error,
                                                       Read read) {
    if (!value.isArray() || value.arrayLength() != N) {
        error.message = "value must be an array of " + util::toString(std::uint32_t(N)) + " numbers";
        return std::nullopt;
    }
    // Left uninitialised on purpose of the loop: it is returned only after all N slots have been
    // written.
    std::array<Number, N> result;
    for (std::uint32_t i = 0; i < N; ++i) {
        const auto number = read(value.arrayMember(i));
        if (!number) {
            error.message = "value must be an array of " + util::toString(std::uint32_t(N)) + " numbers";
            return std::nullopt;
        }
        result[i] = *number;
    }
    return result;
}

}  // namespace

// This body is visible only in this source file, so the sizes that other files can link against
// are those instantiated below.
template <std::size_t N>
std::optional<std::array<float, N>> Converter<std::array<float, N>>::operator()(const ConvertibleValue& value,
                                                                                ConversionError& error) const {
    return convertFixedArray<float, N>(value, error, [](const ConvertibleValue& v) { return v.toNumber(); });
}

// A further size needs its own line here, placed after the definition above; without it, users of
// that size fail at link time.
template struct Converter<std::array<float, 2>>;
template struct Converter<std::array<float, 3>>;
template struct Converter<std::array<float, 4>>;

std::optional<std::array<double, 3>> Converter<std::array<double, 3>>::operator()(const ConvertibleValue& value,
                                                                                  ConversionError& error) const {
    return convertFixedArray<double, 3>(value, error, [](const ConvertibleValue& v) { return v.toDouble(); });
}

// The message of the array converter is left in place on failure. The three numbers reach the
// constructor in input order, without a range check.
std::optional<LightPosition> Converter<LightPosition>::operator()(const ConvertibleValue& value,
                                                                  ConversionError& error) const {
    const auto spherical = convertStyleValue<std::array<float, 3>>(value, error);
    if (!spherical)
        return std::nullopt;
    return LightPosition((*spherical)[0], (*spherical)[1], (*spherical)[2]);
}

// Works like the list of floats: an empty array is accepted, and one element that is not text
// rejects everything.
std::optional<std::vector<std::string>> Converter<std::vector<std::string>>::operator()(const ConvertibleValue& value,
                                                                                        ConversionError& error) const {
    if (!value.isArray()) {
        error.message = "value must be an array";
        return std::nullopt;
    }
    std::vector<std::string> result;
    const auto length = value.arrayLength();
    result.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        auto text = value.arrayMember(i).toString();
        if (!text) {
            error.message = "value must be an array of strings";
            return std::nullopt;
        }
        result.push_back(std::move(*text));
    }
    return result;
}

// The input is a flat list that alternates anchor and offset: ["top", [0, 4], "left", [3, 0]] has
// length 4 and gives two entries, (top, 0, 4) and (left, 3, 0). Input order is kept, and an anchor
// given twice yields two entries.
std::optional<VariableAnchorOffsetCollection> Converter<VariableAnchorOffsetCollection>::operator()(
    const ConvertibleValue& value, ConversionError& error) const {
    if (!value.isArray()) {
        error.message = "value must be an array";
        return std::nullopt;
    }
    const auto length = value.arrayLength();
    // Zero is even, so the empty array needs its own test. An even length also guarantees that
    // element i + 1 exists in the loop.
    if (length == 0 || length % 2 != 0) {
        error.message = "array must contain an even number of elements";
        return std::nullopt;
    }
    std::vector<AnchorOffsetPair> entries;
    entries.reserve(length / 2);
    for (std::uint32_t i = 0; i < length; i += 2) {
        // The enumeration converter distinguishes a non-string from an unknown word; both become
        // the single anchor message below.
        const auto anchor = convertStyleValue<SymbolAnchorType>(value.arrayMember(i), error);
        if (!anchor) {
            error.message = "anchor must be a valid anchor value";
            return std::nullopt;
        }
        const auto offset = value.arrayMember(i + 1);
        if (!offset.isArray()) {
            error.message = "anchor offset must be an array";
            return std::nullopt;
        }
        if (offset.arrayLength() != 2) {
            error.message = "anchor offset must have two elements";
            return std::nullopt;
        }
        const auto x = offset.arrayMember(0).toNumber();
        const auto y = offset.arrayMember(1).toNumber();
        if (!x || !y) {
            error.message = "anchor offset must have two numbers";
            return std::nullopt;
        }
        entries.push_back({*anchor, {*x, *y}});
    }
    return VariableAnchorOffsetCollection(std::move(entries));
}

// The id is looked up first, so an object lacking both members reports the id.
std::optional<Sprite> Converter<Sprite>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto id = value.objectMember("id");
    if (!id) {
        error.message = "id must be defined for sprite object";
        return std::nullopt;
    }
    const auto url = value.objectMember("url");
    if (!url) {
        error.message = "url must be defined for sprite object";
        return std::nullopt;
    }
    return Sprite(id->toString().value_or(std::string()), url->toString().value_or(std::string()));
}

// Input order is longitude, latitude, while GeoPoint takes latitude first: [13.4, 52.5] becomes
// GeoPoint(52.5, 13.4). Elements after the second are ignored.
std::optional<GeoPoint> Converter<GeoPoint>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto fail = [&]() -> std::optional<GeoPoint> {
        error.message = "coordinate array must contain numeric longitude and latitude values";
        return std::nullopt;
    };
    if (!value.isArray() || value.arrayLength() < 2)
        return fail();
    const auto latitude = value.arrayMember(1).toDouble();
    const auto longitude = value.arrayMember(0).toDouble();
    // JSON cannot hold NaN or infinities, but host values can: refuse them here
    // rather than let the coordinate's constructor throw out of a converter.
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude))
        return fail();
    // This must follow the finiteness test, because a NaN compares false here and would pass.
    // Exactly 90 and -90 are accepted; longitude has no limit here.
    if (std::abs(*latitude) > 90) {
        error.message = "coordinate latitude must be between -90 and 90";
        return std::nullopt;
    }
    return GeoPoint(*latitude, *longitude);
}

// Angles already in range are returned untouched. Otherwise 450 leaves a remainder of 90, and -90
// leaves -90, which becomes 270.
Rotation normalizedRotation(double degrees) {
    if (degrees >= 0 && degrees < 360)
        return Rotation(degrees);
    double result = std::fmod(degrees, 360.0);
    if (degrees < 0)
        result += 360.0;
    // A negative input can land exactly on 360: -360 leaves a remainder of zero, and a tiny one
    // such as -1e-20 is lost in rounding when 360 is added. Both must become 0 to stay below 360.
    if (result == 360.0)
        result = 0;
    return Rotation(result);
}

std::optional<Rotation> Converter<Rotation>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    const auto degrees = value.toDouble();
    if (!degrees) {
        error.message = "value must be a number";
        return std::nullopt;
    }
    return normalizedRotation(*degrees);
}

namespace {

// Whole milliseconds, truncated toward zero, as nanoseconds. Numbers beyond
// what a signed 64-bit count of nanoseconds holds saturate at its ends, and
// NaN counts as no time.
Duration millisecondsToDuration(float milliseconds) {
    // The largest millisecond count whose product with 1000000 still fits, about 9.22e12.
    constexpr double limit = static_cast<double>(std::numeric_limits<Duration>::max()) / 1000000.0;
    const double truncated = std::trunc(static_cast<double>(milliseconds));
    if (std::isnan(truncated))
        return 0;
    // Both limits are tested before the cast below, as converting an out-of-range double to an
    // integer is undefined. Infinities end up here as well.
    if (truncated >= limit)
        return std::numeric_limits<Duration>::max();
    if (truncated <= -limit)
        return std::numeric_limits<Duration>::min();
    // For example, 300.7 is truncated to 300 and gives 300000000, while -0.5 gives 0.
    return static_cast<Duration>(truncated) * 1000000;
}

}  // namespace

// Both members are optional, but one that is present must be a number; a bad duration is reported
// before the delay is looked at.
std::optional<TransitionTiming> Converter<TransitionTiming>::operator()(const ConvertibleValue& value,
                                                                        ConversionError& error) const {
    if (!value.isObject()) {
        error.message = "transition must be an object";
        return std::nullopt;
    }
    // A member absent from the object leaves its field as TransitionTiming initialises it.
    TransitionTiming result;
    if (const auto duration = value.objectMember("duration")) {
        const auto number = duration->toNumber();
        if (!number) {
            error.message = "duration must be a number";
            return std::nullopt;
        }
        result.duration = millisecondsToDuration(*number);
    }
    if (const auto delay = value.objectMember("delay")) {
        const auto number = delay->toNumber();
        if (!number) {
            error.message = "delay must be a number";
            return std::nullopt;
        }
        result.delay = millisecondsToDuration(*number);
    }
    return result;
}

}  // namespace vdr::style::conversion
