#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vdr::style {

class Expression;

// The options of a GeoJSON source. Immutable once shared: the source, its tile
// provider and the worker that parses fetched data read the same object.
struct GeoJSONSourceOptions {
    // Property name to (map expression, reduce expression).
    using ClusterProperties =
        std::map<std::string, std::pair<std::shared_ptr<const Expression>, std::shared_ptr<const Expression>>>;

    std::uint8_t minzoom = 0;
    std::uint8_t maxzoom = 18;
    std::uint16_t buffer = 128;  // pixels of a 512-pixel tile
    double tolerance = 0.375;    // pixels
    bool lineMetrics = false;
    bool cluster = false;
    std::uint16_t clusterRadius = 50;  // pixels
    std::uint8_t clusterMaxZoom = 17;
    std::uint32_t clusterMinPoints = 2;
    ClusterProperties clusterProperties;

    // One process-wide object, made on the first call.
    static std::shared_ptr<const GeoJSONSourceOptions> defaultOptions();
};

}  // namespace vdr::style
