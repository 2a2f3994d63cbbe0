#include <vdr/style/sources/geojson_source_options.hpp>

#include <vdr/style/expression/expression.hpp>

namespace vdr::style {

std::shared_ptr<const GeoJSONSourceOptions> GeoJSONSourceOptions::defaultOptions() {
    // A function-local static is initialised once, also under concurrent first calls.
    static const auto options = std::make_shared<const GeoJSONSourceOptions>();
    return options;
}

}  // namespace vdr::style
