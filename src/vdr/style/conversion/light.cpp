/*
 * Turns a JSON-like object into a Light by sending its known members through one helper, which
 * looks a member up, converts it to the type its setter takes and stores it. The calls are chained
 * with &&, so the first one to fail stops the rest and its converter is the last to touch error.
 * Members with other names are not looked at.
 */
#include <vdr/style/conversion/light.hpp>

#include <vdr/style/conversion/constant.hpp>
#include <vdr/style/conversion/property_value.hpp>

namespace vdr::style::conversion {

namespace {

// Converts the member when present and hands it to the setter; false on a failure.
template <typename T, typename Set>
bool convertMember(const ConvertibleValue& object, const char* name, ConversionError& error, Set set) {
    const auto member = object.objectMember(name);
    // An absent member counts as success: the setter is not called and the light keeps what its
    // default constructor gave it.
    if (!member)
        return true;
    // Timings are converted from the value and error alone, while style values also take two
    // flags, here both false: no feature data and no "{name}" tokens.
    std::optional<T> converted;
    if constexpr (std::is_same_v<T, TransitionTiming>)
        converted = convertStyleValue<T>(*member, error);
    else
        converted = convertStyleValue<T>(*member, error, false, false);
    if (!converted)
        return false;
    set(std::move(*converted));
    return true;
}

}  // namespace

std::optional<Light> Converter<Light>::operator()(const ConvertibleValue& value, ConversionError& error) const {
    if (!value.isObject()) {
        error.message = "light must be an object";
        return std::nullopt;
    }
    Light light;
    // A fixed order, whatever the order in the text.
    const bool converted =
        convertMember<StyleValue<LightAnchorType>>(value, "anchor", error,
                                                   [&](auto v) { light.setAnchor(std::move(v)); }) &&
        convertMember<TransitionTiming>(value, "anchor-transition", error,
                                        [&](auto v) { light.setAnchorTransition(v); }) &&
        convertMember<StyleValue<Color>>(value, "color", error, [&](auto v) { light.setColor(std::move(v)); }) &&
        convertMember<TransitionTiming>(value, "color-transition", error,
                                        [&](auto v) { light.setColorTransition(v); }) &&
        convertMember<StyleValue<LightPosition>>(value, "position", error,
                                                 [&](auto v) { light.setPosition(std::move(v)); }) &&
        convertMember<TransitionTiming>(value, "position-transition", error,
                                        [&](auto v) { light.setPositionTransition(v); }) &&
        convertMember<StyleValue<float>>(value, "intensity", error,
                                         [&](auto v) { light.setIntensity(std::move(v)); }) &&
        convertMember<TransitionTiming>(value, "intensity-transition", error,
                                        [&](auto v) { light.setIntensityTransition(v); });
    // The light may be partly filled by now; it is dropped whole, so callers never get a
    // half-converted one.
    if (!converted)
        return std::nullopt;
    return light;
}

}  // namespace vdr::style::conversion
