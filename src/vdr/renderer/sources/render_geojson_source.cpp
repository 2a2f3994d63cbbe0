/*
 * Feeds a source's GeoJSON data into its tiles and answers cluster queries from the same data.
 * update() compares the source's provider with the one seen last, refreshes or drops tiles on a
 * change, then lets tileManager choose the tiles. The provider is remembered only weakly in data,
 * so queryFeatureExtensions() must lock it and has no answer once it has expired.
 */
#include <vdr/renderer/sources/render_geojson_source.hpp>

#include <vdr/style/sources/geojson_source.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/tile/geojson_source_tile.hpp>
#include <vdr/tile/tile_create_params.hpp>

#include <algorithm>
#include <array>

namespace vdr {

namespace {

constexpr std::uint32_t defaultLeafLimit = 10;

// Accepts only a value stored as uint64_t; a missing key and a number of another type, such as a
// double, both give nullopt.
std::optional<std::uint64_t> unsignedValue(const PropertyMap& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end() || !it->second.is<std::uint64_t>())
        return std::nullopt;
    return it->second.get<std::uint64_t>();
}

}  // namespace

RenderGeoJSONSource::RenderGeoJSONSource(Immutable<style::Source::Impl> impl, TaggedScheduler scheduler)
    : TiledRenderSource(std::move(impl), std::move(scheduler)) {}

RenderGeoJSONSource::~RenderGeoJSONSource() = default;

void RenderGeoJSONSource::update(Immutable<style::Source::Impl> impl, const Layers& layers, bool needsRendering,
                                 bool needsRelayout, const TileCreateParams& parameters) {
    baseImpl = std::move(impl);
    enabled = needsRendering;

    const auto& geoJSONImpl = static_cast<const style::GeoJSONSource::Impl&>(*baseImpl);
    const std::shared_ptr<style::GeoJSONTileProvider> current = geoJSONImpl.getData().lock();
    // If the last provider has expired, this is null and any current one counts as new.
    const std::shared_ptr<style::GeoJSONTileProvider> previous = data.lock();

    if (!(previous && previous == current)) {
        if (!previous && !current)
            return;
        data = current;
        // Outside Continuous mode no old tile is kept; with data present, they are made anew
        // below.
        if (parameters.mode != MapMode::Continuous) {
            tileManager.clearAll();
        } else if (!current) {
            // Keeps the last tiles on screen until new data arrives.
            return;
        } else {
            // The loop below reaches only held tiles, so cached ones, still built from the old
            // data, are dropped.
            tileManager.reduceMemoryUse();
            const std::uint8_t maxZoom = geoJSONImpl.getZoomRange().max;
            for (const auto& [id, tile] : tileManager.getTiles()) {
                if (id.canonical.z <= maxZoom)
                    static_cast<GeoJSONSourceTile&>(*tile).updateData(current, needsRelayout);
            }
        }
    }
    if (!current)
        return;

    // Runs after the data change, so new tiles and those just refreshed use the same provider.
    tileManager.update(layers, needsRendering, needsRelayout, parameters, *baseImpl, 512, geoJSONImpl.getZoomRange(),
                       std::nullopt, [&](const OverscaledTileID& id, TileStatusObserver* tileObserver) {
                           return std::make_unique<GeoJSONSourceTile>(id, baseImpl->id, parameters, current,
                                                                      tileObserver);
                       });
}

// An unknown extension or field, a feature without an unsigned cluster_id and an expired provider
// all give an empty value rather than an error.
FeatureExtensionValue RenderGeoJSONSource::queryFeatureExtensions(const GeoFeature& feature,
                                                                  const std::string& extension,
                                                                  const std::string& field,
                                                                  const std::optional<PropertyMap>& arguments) const {
    if (extension != "pointgroup")
        return FeatureValue();
    static const std::array<const char*, 3> fields{"expansion-zoom", "children", "leaves"};
    if (std::find(fields.begin(), fields.end(), field) == fields.end())
        return FeatureValue();

    const std::optional<std::uint64_t> clusterValue = unsignedValue(feature.properties, "cluster_id");
    if (!clusterValue)
        return FeatureValue();
    const auto clusterID = std::uint32_t(*clusterValue);

    const std::shared_ptr<style::GeoJSONTileProvider> provider = data.lock();
    if (!provider)
        return FeatureValue();

    if (field == "expansion-zoom")
        return FeatureValue(std::uint64_t(provider->getClusterExpansionZoom(clusterID)));
    if (field == "children")
        return provider->getChildren(clusterID);

    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    if (arguments) {
        limit = unsignedValue(*arguments, "limit");
        offset = unsignedValue(*arguments, "offset");
    }
    // The offset counts only along with a limit: limit 5 and offset 10 pass (5, 10), limit 5 alone
    // passes (5, 0), and no limit passes (10, 0).
    if (limit)
        return provider->getLeaves(clusterID, std::uint32_t(*limit), std::uint32_t(offset.value_or(0)));
    return provider->getLeaves(clusterID, defaultLeafLimit, 0);
}

}  // namespace vdr
