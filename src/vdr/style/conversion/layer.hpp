#pragma once

#include <vdr/style/layer.hpp>
#include <vdr/util/conversion.hpp>

#include <memory>
#include <optional>

namespace vdr::style::conversion {

// A layer object of the style document (or of the host) into a layer of its
// type; the registry makes the layer, every other member is set by name.
template <>
struct Converter<std::unique_ptr<Layer>> {
    std::optional<std::unique_ptr<Layer>> operator()(const ConvertibleValue& value, ConversionError& error) const;
};

// Sets the members of the object's "paint"; nothing when it has none.
std::optional<ConversionError> convertLayerPaint(Layer& layer, const ConvertibleValue& value);

// True when the member is absent or was set; false with the setter's message.
bool setLayerMember(Layer& layer, const ConvertibleValue& value, const char* name, ConversionError& error);

}  // namespace vdr::style::conversion
