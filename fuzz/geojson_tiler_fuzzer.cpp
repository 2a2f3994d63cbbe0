// GeoJSON data of a source from a server, cut into tiles with the options a
// source gives the tiler and, when it holds only points, clustered. The first
// byte picks line metrics and the maximum zoom; the rest is the GeoJSON text.
#include <vdr/geometry/geojson_tiler.hpp>
#include <vdr/geometry/point_clusterer.hpp>
#include <vdr/style/conversion/geojson.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// The tiles a map shows first: the world, then the centre and a corner of each zoom.
template <typename Cut>
void visit(std::uint8_t maxZoom, Cut cut) {
    for (std::uint8_t z = 0; z <= maxZoom; ++z) {
        const std::uint32_t half = z == 0 ? 0 : 1u << (z - 1);
        cut(z, half, half);
        cut(z, 0, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    vdr::style::conversion::ConversionError error;
    const auto geoJSON = vdr::style::conversion::parseGeoJSON(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), error);
    if (!geoJSON)
        return 0;
    std::vector<vdr::GeoFeature> features;
    if (const auto* collection = geoJSON->getIf<vdr::GeoFeatureCollection>()) {
        features = *collection;
    } else if (const auto* feature = geoJSON->getIf<vdr::GeoFeature>()) {
        features.push_back(*feature);
    } else {
        features.emplace_back().geometry = geoJSON->get<vdr::GeoGeometry>();
    }
    const std::uint8_t maxZoom = data[0] & 0x0F;

    // A source's defaults: tolerance 0.375 and buffer 128 pixels at 16 units a pixel.
    vdr::GeoJSONTiler tiler(features, vdr::GeoJSONTilerOptions{6.0, 8192, 2048, (data[0] & 0x80) != 0,
                                                               std::uint8_t(maxZoom + 4), 5, 100000, false});
    visit(maxZoom, [&](std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        try {
            (void)tiler.getTile(z, x, y);
        } catch (const std::runtime_error&) {
        }
    });

    const bool points = std::all_of(features.begin(), features.end(), [](const vdr::GeoFeature& feature) {
        return feature.geometry.is<vdr::Point<double>>();
    });
    if (points && !features.empty()) {
        vdr::PointClustererOptions options;
        options.maxZoom = maxZoom;
        options.radius = 50 * 16;
        options.extent = 8192;
        const vdr::PointClusterer clusterer(features, options);
        visit(maxZoom, [&](std::uint8_t z, std::uint32_t x, std::uint32_t y) { (void)clusterer.getTile(z, x, y); });
    }
    return 0;
}
