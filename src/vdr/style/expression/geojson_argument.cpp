/*
 * Turns an object argument into GeoJSON and reports failure through the parser. A message left by
 * the reader rejects the argument even when a value came back with it.
 */
#include <vdr/style/expression/geojson_argument.hpp>

#include <vdr/style/expression/parser.hpp>
#include <vdr/util/convertible_value.hpp>

namespace vdr::style {

std::optional<GeoJSONValue> parseGeoJSONArgument(const conversion::ConvertibleValue& argument,
                                                 ExpressionParser& parser) {
    if (!argument.isObject())
        return std::nullopt;
    conversion::ConversionError error;
    std::optional<GeoJSONValue> source = argument.toGeoJSON(error);
    if (!source || !error.message.empty()) {
        parser.addError(error.message);
        return std::nullopt;
    }
    return source;
}

}  // namespace vdr::style
