#pragma once

#include <vdr/style/sources/source.hpp>
#include <vdr/util/conversion.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vdr::style::conversion {

// A style source object into a source of its kind; the id is moved into it.
template <>
struct Converter<std::unique_ptr<Source>> {
    std::optional<std::unique_ptr<Source>> operator()(const ConvertibleValue& value, ConversionError& error,
                                                      std::string id) const;
};

}  // namespace vdr::style::conversion
