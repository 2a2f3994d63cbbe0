#pragma once

#include <vdr/util/string.hpp>

#include <random>
#include <string>

namespace vdr::test {

// The layout of a generated town: a grid of blocks, a point on each block and a street after each column.
struct TownLayout {
    double centreLat = 0;
    double centreLon = 0;
    // Degrees between neighbouring columns; rows are rowSpacing steps apart.
    double step = 0.002;
    double rowSpacing = 1;
    // Blocks run from -columns to columns and from -rows to rows; streets one row further each way.
    int columns = 15;
    int rows = 15;
    // Half a block's width and height, and its point's lift above the centre, in steps.
    double halfWidth = 0.35;
    double halfHeight = 0.35;
    double pointLift = 0.175;
    // Every feature has a class k below this: block n has n mod classes, its point n + pointShift.
    int classes = 6;
    int pointShift = 1;
    // Degrees that block centres and street points stray off the grid at most, from a fixed seed.
    double jitter = 0;
};

// The town as a GeoJSON FeatureCollection, numbers written without the locale.
inline std::string townGeoJson(const TownLayout& town) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> offGrid(-town.jitter, town.jitter);
    const auto stray = [&] { return town.jitter > 0 ? offGrid(random) : 0.0; };
    std::string features;
    const auto add = [&](const std::string& geometry, int k) {
        if (!features.empty())
            features += ',';
        features += R"({"type":"Feature","properties":{"k":)" + util::toString(k) + R"(},"geometry":)" + geometry + "}";
    };
    const auto point = [](double lat, double lon) {
        return "[" + util::toString(lon) + "," + util::toString(lat) + "]";
    };
    const double rowStep = town.step * town.rowSpacing;
    const double w = town.step * town.halfWidth;
    const double h = town.step * town.halfHeight;
    int n = 0;
    for (int i = -town.columns; i <= town.columns; ++i) {
        for (int j = -town.rows; j <= town.rows; ++j, ++n) {
            const double lat = town.centreLat + j * rowStep + stray();
            const double lon = town.centreLon + i * town.step + stray();
            add(R"({"type":"Polygon","coordinates":[[)" + point(lat - h, lon - w) + "," + point(lat - h, lon + w) +
                    "," + point(lat + h, lon + w) + "," + point(lat + h, lon - w) + "," + point(lat - h, lon - w) +
                    "]]}",
                n % town.classes);
            add(R"({"type":"Point","coordinates":)" + point(lat + town.step * town.pointLift, lon) + "}",
                (n + town.pointShift) % town.classes);
        }
        std::string line;
        for (int j = -town.rows - 1; j <= town.rows + 1; ++j)
            line += (line.empty() ? "" : ",") +
                    point(town.centreLat + j * rowStep, town.centreLon + (i + 0.5) * town.step + stray());
        add(R"({"type":"LineString","coordinates":[)" + line + "]}", (i + town.columns) % town.classes);
    }
    return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}

// A style over the town as source "town": one fill, line and circle layer per class k in 0..5 (the town's
// classes should be 6), no transitions.
inline std::string townStyle(const TownLayout& town = {}) {
    std::string json = R"({"version":8,"transition":{"duration":0,"delay":0},"sources":{"town":{"type":"geojson",)"
                       R"("data":)" +
                       townGeoJson(town) +
                       R"(}},"layers":[{"id":"bg","type":"background","paint":{"background-color":"#eee"}})";
    for (int k = 0; k < 6; ++k) {
        const std::string id = util::toString(k);
        const auto filter = [&](const char* type) {
            return R"(,"filter":["all",["==",["get","k"],)" + id + R"(],["==",["geometry-type"],")" + type + "\"]]";
        };
        json += R"(,{"id":"fill)" + id + R"(","type":"fill","source":"town")" + filter("Polygon") +
                R"(,"paint":{"fill-color":"#8a6","fill-outline-color":"#464"}})";
        json += R"(,{"id":"line)" + id + R"(","type":"line","source":"town")" + filter("LineString") +
                R"(,"paint":{"line-color":"#555","line-width":3}})";
        json += R"(,{"id":"circle)" + id + R"(","type":"circle","source":"town")" + filter("Point") +
                R"(,"paint":{"circle-color":"#c33","circle-radius":4}})";
    }
    return json + "]}";
}

}  // namespace vdr::test
