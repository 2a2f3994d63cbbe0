// Filters and property functions of the legacy syntax, as old styles hold them.
#include <vdr/style/conversion/filter.hpp>
#include <vdr/style/conversion/legacy_function.hpp>
#include <vdr/style/expression/expression_type.hpp>
#include <vdr/style/filter.hpp>
#include <vdr/util/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vdr::style;

// Reads the same text twice, first as a filter and then as a property function, so each input
// reaches both converters whatever the other makes of it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    conversion::ConversionError error;
    (void)conversion::convertJSON<Filter>(json, error);
    // One parsed document serves three conversions, to a number, a string and a colour; the last
    // argument is true only for the string.
    conversion::withJsonDocument(json, error, [](const conversion::ConvertibleValue& value) {
        conversion::ConversionError inner;
        (void)conversion::convertLegacyFunction(type::Number, value, inner, false);
        (void)conversion::convertLegacyFunction(type::String, value, inner, true);
        (void)conversion::convertLegacyFunction(type::Color, value, inner, false);
    });
    return 0;
}
